// corvane-simdriverd run in the background for the length of a test, and corvane-simctl to drive it.
//
// The programs come from $CORVANE_BUILD_DIR/bin (program_runner.h) and inherit the test's environment,
// so a PrivateRoot set up before places them in the private root. Waiting for the daemon polls its
// registry socket a bounded number of times with a short pause between tries; it never waits for a timer.
#pragma once

#include "program_runner.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// corvane-simdriverd for the current CORVANE_ROOT, started by the constructor and stopped by the
// destructor. Its standard output and error go to `log_file`. Unless the arguments name an active-user
// source, the daemon runs with --active-user-source=any (every user counts as at the seat).
class SimDriver {
public:
    explicit SimDriver(std::filesystem::path log_file);
    // The same, with these command-line arguments (such as --allow-fallback-user or
    // --active-user-source=state-file FILE), and another driver host if one is named (corvane-inputd,
    // which takes the same arguments and serves the same sockets).
    SimDriver(std::filesystem::path log_file, std::vector<std::string> arguments,
              const std::string& program = "corvane-simdriverd");
    ~SimDriver();
    SimDriver(const SimDriver&) = delete;
    SimDriver& operator=(const SimDriver&) = delete;

    // Whether the daemon started and answers; `failure` says why not.
    [[nodiscard]] bool running() const { return pid_ > 0; }
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // SIGTERM, then waits for the daemon; returns its exit status, or -1.
    int stop();
    // What the daemon wrote so far.
    [[nodiscard]] std::string log() const;
    // corvane-simctl with these words.
    [[nodiscard]] ProgramRun simctl(const std::vector<std::string>& words) const;
    // `corvane-simctl dump`, one string per line (empty when the command failed).
    [[nodiscard]] std::vector<std::string> dump() const;

    // The registry socket: $CORVANE_ROOT/run/corvane/iokit.sock.
    static std::filesystem::path registry_socket();

private:
    std::filesystem::path log_file_;
    pid_t pid_ = -1;
    std::string failure_;
};

// The number right after `label` (and an optional colon) in the first dump line holding it:
// dump_counter(lines, "selector 4") reads "... selector 4: 7, ..." as 7.
std::optional<uint64_t> dump_counter(const std::vector<std::string>& lines, const std::string& label);
// The dump lines that begin with `prefix`.
std::vector<std::string> dump_lines_starting(const std::vector<std::string>& lines,
                                             const std::string& prefix);

} // namespace corvane::test
