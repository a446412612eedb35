// One instance per user: a program that must not run twice for the same user takes a lock named after
// itself in the per-user runtime folder and keeps it for its whole life.
//
// The lock is a POSIX record lock on "<runtime folder>/<name>.lock", so the kernel releases it when the
// holder ends in any way (kill -9 included) and a second process learns the holder's pid from the kernel,
// not from a file that could be stale. The file also holds the pid as text, for people. The lock is not
// passed to child processes. Keep at most one InstanceLock per name in a process: closing any other
// descriptor of the same file would release it.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::base {

// Another process holds the lock. `pid` is 0 when the kernel cannot name it (another pid namespace).
struct RunningInstance {
    pid_t pid = 0;
};

class InstanceLock {
public:
    using Outcome = std::variant<InstanceLock, RunningInstance>;

    // Takes the lock `name` (letters, digits, '-', '_', '.'; e.g. "trackdeck-background"), or tells who
    // holds it. Errors: the runtime folder's (paths::user_runtime_dir), kParamErr for a bad name, and the
    // file's when the lock file cannot be opened (it must be a regular file of the user, never a link).
    static Result<Outcome> acquire(std::string_view name);

    InstanceLock(InstanceLock&&) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) noexcept = default;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    InstanceLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

// "already running for this user (pid N)", or "... (in another process)" when the pid is 0; programs put
// their name in front.
std::string already_running_text(const RunningInstance& running);

// What a program's main does first: takes the lock `name`, or says on stderr, after "<who>: ", that
// another instance runs or that it cannot make sure none does, and gives nothing (the program then ends).
std::optional<InstanceLock> hold_single_instance(std::string_view name, std::string_view who);

} // namespace corvane::base
