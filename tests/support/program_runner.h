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

// Runs `program` with `arguments` (the program name is added in front), standard input from /dev/null.
// A child that has not finished after a generous watchdog time is killed and reported as not exited.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const RunOptions& options = {});

} // namespace corvane::test
