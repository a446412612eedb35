// Starting a program detached from the caller: see xdg_open_launcher.h for how and why.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/run_loop.h"

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::workspace::internal {

// Starts `program` (an absolute path) with `arguments` (argv[1]...) and this process's environment, in a
// session of its own, with every signal at its default action and none blocked, standard input from
// /dev/null and no other fd of ours. Returns its pid once it runs (the exec succeeded), or the errno code
// of the start that failed. The caller reaps it.
base::Result<pid_t> spawn_child(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments);

// The children a launcher started, each reaped as soon as it exits: from the run loop, where a pidfd
// tells of the exit, or, without a loop, when the next child starts. Children still running when the
// reaper goes are left to run.
class ChildReaper {
public:
    // `loop` (may be null) must outlive the reaper.
    explicit ChildReaper(runloop::RunLoop* loop) : loop_(loop) {}
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // spawn_child, keeping the child until it exits.
    base::Status spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    // Children started and not reaped yet.
    [[nodiscard]] std::size_t count() const { return children_.size(); }

private:
    struct Child {
        base::UniqueFd pidfd;
        runloop::FdWatch exit_watch; // declared after the fd: removed before it closes
    };
    void reap(pid_t pid);
    void reap_exited();

    runloop::RunLoop* loop_;
    std::map<pid_t, Child> children_;
};

// The first executable file `name` in an absolute PATH entry (the system's default path when PATH is
// unset); nothing when there is none.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

} // namespace corvane::workspace::internal
