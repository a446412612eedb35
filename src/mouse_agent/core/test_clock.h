// The agent's clock under test: time that moves only when a test says so, so that a test running the
// agent as a real process can show the timer's behaviour (the first tick, the 10 s fallback read) without
// waiting for it.
//
// `trackdeck-background --test-clock SOCKET` makes main use it. The agent then listens on SOCKET (a new
// SOCK_SEQPACKET socket, mode 0600, that accepts only its own user or root) for one command per message:
//   advance <milliseconds>   moves the time forward, stopping at every timer deadline on the way and
//                            running what is due there; answers "ok <milliseconds since start>"
// Anything else is answered "error <reason>". The answer is sent once everything due has run.
//
// The clock reports itself as a clock that moves by itself, so that the run loop keeps blocking on its
// fds (the control socket among them) between commands instead of returning as idle; a wait that
// reaches a timer's deadline just finds the timer not yet due and waits again.
//
// Errors of `create`: kParamErr for a path that does not fit a socket address, the errno's code otherwise
// (something already at the path is never replaced). Callbacks run only from the run loop. The loop and
// the clock must outlive the control; destroying it closes every connection and removes the socket.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::mouse_agent {

class SteppedClock final : public runloop::Clock {
public:
    [[nodiscard]] runloop::TimePoint now() const override { return time_.now(); }
    [[nodiscard]] runloop::ClockKind kind() const override { return runloop::ClockKind::Real; }
    [[nodiscard]] runloop::ManualClock& time() { return time_; }

private:
    runloop::ManualClock time_;
};

class ClockControl {
public:
    static base::Result<std::unique_ptr<ClockControl>> create(runloop::RunLoop& loop, SteppedClock& clock,
                                                              const std::filesystem::path& socket_path);
    ~ClockControl();
    ClockControl(const ClockControl&) = delete;
    ClockControl& operator=(const ClockControl&) = delete;

    // Carries out one command and returns the answer (what a connection is sent).
    std::string perform(std::string_view command);

private:
    struct Connection {
        base::UniqueFd fd;
        runloop::FdWatch watch;
    };

    ClockControl(runloop::RunLoop& loop, SteppedClock& clock, std::filesystem::path socket_path,
                 base::UniqueFd listener);
    void accept_connections();
    void serve(int fd);

    runloop::RunLoop& loop_;
    SteppedClock& clock_;
    std::filesystem::path socket_path_;
    base::UniqueFd listener_;
    runloop::FdWatch listener_watch_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

} // namespace corvane::mouse_agent
