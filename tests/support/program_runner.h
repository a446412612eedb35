// Runs a built program as a child process (fork and exec, never a shell) and collects what it printed and
// how it ended, for the black-box tests of the command-line tools.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ProgramRun {
    int exit_status = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
    pid_t pid = 0;
};

struct RunOptions {
    // The child's working folder; the test's own when empty.
    std::filesystem::path working_directory = {};
    // A file-size limit for the child (writes beyond it fail with EFBIG instead of raising a signal).
    std::optional<off_t> file_size_limit = std::nullopt;
};

// $CORVANE_BUILD_DIR/bin/<name> as an absolute path (the build folder above the test binary's when the
// variable is not set).
std::filesystem::path built_program(const std::string& name);

// Attributes for posix_spawn of a test's child: no signal blocked and SIGTERM, SIGINT, SIGPIPE at their
// default actions, whatever the test set up for itself.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Where a started child's standard streams go: a descriptor of the test's (duplicated into the child) or a
// file (created or truncated, mode 0600). A stream named by neither stays the test's own.
struct ChildStreams {
    int input_fd = -1;
    int output_fd = -1;
    std::filesystem::path output_file = {};
    std::filesystem::path error_file = {};
    // Standard error goes where standard output goes.
    bool error_to_output = false;
};

// A program started with posix_spawn (never a shell) and SpawnAttributes; `arguments` follow the program
// name. When it is destroyed while still running it is killed with SIGKILL and reaped.
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const ChildStreams& streams = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether it started; else the reason, as "<program> cannot be started: <error>".
    [[nodiscard]] bool started() const { return pid_ > 0 || exited_; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits until it ends: its exit status, -1 when it did not exit normally (or never started).
    int wait_exit();
    // Its exit status when it has ended (as wait_exit), nothing while it runs. Does not block.
    std::optional<int> exit_if_ended();
    // Sends `signal` and waits until it ends; its exit status as wait_exit.
    int stop(int signal);

private:
    int reap(int options);

    pid_t pid_ = -1;
    bool exited_ = false;
    int exit_status_ = -1;
    std::string failure_;
};

// Runs `program` with `arguments` (the program name is added in front), standard input from /dev/null.
// A child that has not finished after a generous watchdog time is killed and reported as not exited.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const RunOptions& options = {});

} // namespace corvane::test
