// Time that a test moves from another process: a program started with a test-clock option (the agents,
// the updater, the installer) runs on a SteppedClock and serves a ClockControl socket, so that a test
// running it as a real process can show its timers' behaviour (a first tick, a fallback read after 10 s)
// without waiting for them.
//
// The control listens on a new SOCK_SEQPACKET socket (mode 0600, that accepts only its own user or
// root) for one command per message:
//   advance <milliseconds>   moves the time forward, stopping at every timer deadline on the way and
//                            running what is due there; answers "ok <milliseconds since start>"
// Anything else is answered "error <reason>". The answer is sent once everything due has run.
//
// The clock is of kind Stepped: the run loop blocks on its fds (the control socket among them) between
// commands instead of returning as idle, and never sleeps towards a timer's deadline.
//
// Errors of `create`: kParamErr for a path that does not fit a socket address, the errno's code otherwise
// (something already at the path is never replaced). Callbacks run only from the run loop. The loop and
// the clock must outlive the control; destroying it closes every connection and removes the socket.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/accept_backoff.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::runloop {

class SteppedClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return time_.now(); }
    [[nodiscard]] ClockKind kind() const override { return ClockKind::Stepped; }
    [[nodiscard]] ManualClock& time() { return time_; }

private:
    ManualClock time_;
};

class ClockControl {
public:
    static base::Result<std::unique_ptr<ClockControl>> create(RunLoop& loop, SteppedClock& clock,
                                                              const std::filesystem::path& socket_path);
    ~ClockControl();
    ClockControl(const ClockControl&) = delete;
    ClockControl& operator=(const ClockControl&) = delete;

    // Carries out one command and returns the answer (what a connection is sent).
    std::string perform(std::string_view command);

private:
    struct Connection {
        base::UniqueFd fd;
        FdWatch watch;
    };

    ClockControl(RunLoop& loop, SteppedClock& clock, std::filesystem::path socket_path,
                 base::UniqueFd listener);
    void accept_connections();
    void serve(int fd);

    RunLoop& loop_;
    SteppedClock& clock_;
    std::filesystem::path socket_path_;
    base::UniqueFd listener_;
    FdWatch listener_watch_;
    std::unique_ptr<AcceptBackoff> backoff_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

} // namespace corvane::runloop
