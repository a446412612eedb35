// The per-user process registry: the folder $XDG_RUNTIME_DIR/corvane/ae (see base::paths) where every
// process that takes part in Apple events publishes a registration record and listens on its own socket.
//
//   <psn>.proc   the record: serial number, signature, type, name, mode, pid, start time, location
//   <psn>.sock   the process's SOCK_SEQPACKET socket (mode 0600)
//   next-psn     the serial-number counter, taken under a lock, so numbers follow launch order
//   front        the serial number of the front process when no desktop decides it
//   system-requests   what was asked of the system process (restart, shut down, log out)
//
// Opening checks the folder without following links: it must be a folder, owned by the user, mode 0700;
// otherwise kPermErr with a text naming the folder and the fault, and nothing is used. Files in it are
// opened without following links and must be the user's own regular files.
//
// A record whose process is gone (no such pid, a zombie, or a pid now used by a process with another
// start time) is stale: whoever reads it removes it and its socket. Records are written to a temporary
// file and renamed, so a reader never sees half of one. Records that do not decode are skipped.
//
// Errors: kPermErr (the folder), kIoErr (a file cannot be written), kProcNotFound (-600) for a serial
// number that is not (or no longer) registered.
#pragma once

#include "platform/ae/process_info.h"
#include "platform/base/result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace corvane::ae {

class Registry {
public:
    // <user runtime folder>/ae, created 0700 when missing.
    static base::Result<Registry> open();

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    [[nodiscard]] std::filesystem::path socket_path(const ProcessSerialNumber& psn) const;

    // The next serial number in launch order.
    [[nodiscard]] base::Result<ProcessSerialNumber> allocate_psn() const;

    // Publishes (or replaces) the record of `info.psn`, with the start time of `info.pid`.
    base::Status publish(const ProcessInfo& info) const;
    // Removes the record and the socket of `psn`; nothing when they are gone already.
    void withdraw(const ProcessSerialNumber& psn) const;

    // The live processes in launch order; stale records are removed on the way.
    [[nodiscard]] base::Result<std::vector<ProcessInfo>> processes() const;
    // One live process; kProcNotFound when it is not registered or gone (its stale record is removed).
    [[nodiscard]] base::Result<ProcessInfo> find(const ProcessSerialNumber& psn) const;

    // The front process as recorded by `set_front`, when one is recorded.
    [[nodiscard]] std::optional<ProcessSerialNumber> recorded_front() const;
    base::Status set_front(const ProcessSerialNumber& psn) const;

private:
    explicit Registry(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path folder_;
};

} // namespace corvane::ae
