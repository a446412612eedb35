// Child processes of the updater, followed on the run loop: the child's standard output (when piped) is
// read as it comes, so a child that writes a lot never blocks on a full pipe, and its end is seen
// through a pidfd. `on_finished` runs once, after both the end of its output and its exit were seen.
//
// Started with an argument vector (never a shell), standard input from /dev/null unless piped, no fd of
// ours beyond 0-2. An exec failure is reported by `start` itself (kFnfErr, kPermErr, kIoErr), never as
// an exit. A detached child (double fork) is not followed at all: nothing is reported once it runs.
//
// Callbacks run from the loop only and never after the ChildProcess is destroyed. Destroying it while
// the child runs stops following the child (it is neither killed nor waited for).
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/run_loop.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::updater::internal {

struct ChildRequest {
    std::filesystem::path program;
    // argv[0] included.
    std::vector<std::string> argv;
    // The whole environment, or nothing to pass ours on.
    std::optional<std::vector<std::string>> environment;
    bool pipe_stdin = false;
    bool pipe_stdout = false;
    // Double fork and new session: the child outlives us and is not followed.
    bool detach = false;
    // Standard output to /dev/null (when not piped).
    bool discard_stdout = false;
    // The child's working folder; ours when nothing.
    std::optional<std::filesystem::path> working_directory;
};

struct ChildCallbacks {
    std::function<void(std::span<const uint8_t>)> on_output;
    // The exit status, or 128 + the signal number.
    std::function<void(int exit_status)> on_finished;
};

class ChildProcess {
public:
    static base::Result<std::unique_ptr<ChildProcess>> start(runloop::RunLoop& loop, ChildRequest request,
                                                             ChildCallbacks callbacks);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The write end of the child's standard input (piped only); close it with `close_stdin`.
    [[nodiscard]] int stdin_fd() const { return stdin_.get(); }
    void close_stdin() { stdin_.reset(); }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    void read_output();
    void reap();
    void maybe_finish();

    pid_t pid_ = -1;
    base::UniqueFd pidfd_;
    base::UniqueFd stdin_;
    base::UniqueFd stdout_;
    runloop::FdWatch pid_watch_;
    runloop::FdWatch output_watch_;
    ChildCallbacks callbacks_;
    bool exited_ = false;
    bool output_ended_ = true;
    int exit_status_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Writes all of `bytes` to a pipe; false when the reader is gone (no SIGPIPE is raised) or on error.
bool write_all(int fd, std::span<const uint8_t> bytes);

// Runs a program to its end (blocking) and answers its whole standard output and exit status.
struct SyncRun {
    std::string output;
    int exit_status = 0;
};
base::Result<SyncRun> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                 const std::optional<std::filesystem::path>& working_directory,
                                 std::span<const uint8_t> input = {});

} // namespace corvane::updater::internal
