// The process source of a session without a desktop, for a program that asks many times (the agent's
// front-application check on every timer tick): it answers as RegistryProcessSource does, from a copy of
// the registry kept in memory. An inotify watch on the registry folder says which records and whether the
// front file changed since the last query, and only those are read again; a pidfd per process says when
// one ended (its record is then stale and removed, as the registry removes stale records). An idle query
// costs two system calls, whatever the number of processes.
//
// When the folder cannot be watched (no inotify, the watch lost because the folder went away) or its
// events overflowed, the whole registry is read again, on every query while there is no watch. A process
// whose pidfd cannot be opened is checked by its start time on every query.
//
// Nothing runs in the background: the watch is read during a query. Not thread-safe.
#pragma once

#include "platform/ae/process_source.h"
#include "platform/ae/registry.h"
#include "platform/base/unique_fd.h"

#include <poll.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace corvane::ae {

class WatchedRegistryProcessSource final : public ProcessSource {
public:
    explicit WatchedRegistryProcessSource(Registry registry);

    base::Result<std::vector<ProcessInfo>> processes() override;
    base::Result<ProcessSerialNumber> front_process() override;
    base::Status set_front_process(const ProcessSerialNumber& psn) override;

    // Whether the folder is watched; false when every query reads the whole registry.
    [[nodiscard]] bool watching() const { return inotify_.valid(); }

private:
    struct Entry {
        ProcessInfo info;
        uint64_t start_time = 0;
        base::UniqueFd pidfd; // invalid: checked by start time instead
    };

    base::Status refresh();
    void read_events();
    base::Status reload_all();
    void reload(uint32_t low);
    void drop_ended();

    Registry registry_;
    base::UniqueFd inotify_;
    std::map<uint32_t, Entry> entries_; // by serial number: launch order
    std::optional<ProcessSerialNumber> recorded_front_;
    std::set<uint32_t> changed_;
    bool front_changed_ = true;
    bool reload_all_ = true;
    // Kept between queries, so that an idle one allocates nothing for its poll.
    std::vector<pollfd> poll_fds_;
    std::vector<uint32_t> poll_order_;
};

} // namespace corvane::ae
