// What the Apple-event tests share: a watchdog that ends a hung test with a verdict, a started test peer
// process (ae_test_peer), and a runner for command-line programs.
#pragma once

#include "loop_fixture.h"
#include "platform/ae/descriptor.h"
#include "test_support.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::ae::test {

// The shared watchdog with a longer limit: these tests start and wait for other processes.
class Watchdog : public runloop::test::Watchdog {
public:
    Watchdog() : runloop::test::Watchdog(std::chrono::seconds(60)) {}
};

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end with the current environment, capturing its output.
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

std::filesystem::path peer_program();
std::filesystem::path aesend_program();

// An ae_test_peer started in receive mode; killed on destruction if still running.
class Peer {
public:
    explicit Peer(const std::string& signature, const std::vector<std::string>& options = {});
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False when the peer did not come up; error_output() tells why.
    [[nodiscard]] bool ready() const { return psn_ != kNoProcess; }
    [[nodiscard]] ProcessSerialNumber psn() const { return psn_; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The next line the peer prints ("holding", ...); empty once it closed its output.
    std::string read_line();
    // Lets a 'hold' handler return.
    void open_gate();
    // Waits for the end of the process: its exit status, or 128 + the signal that ended it.
    int wait_exit();
    void kill_now();

    [[nodiscard]] std::string error_output() const;
    [[nodiscard]] std::vector<std::string> log_lines() const;

private:
    corvane::test::TempDir files_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int gate_fd_ = -1;
    std::string buffered_;
    ProcessSerialNumber psn_ = kNoProcess;
};

} // namespace corvane::ae::test
