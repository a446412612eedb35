// What a listener does when `accept` fails for want of resources (EMFILE, ENFILE, ENOBUFS, ENOMEM): the
// pending connection stays in the backlog, so the listening fd stays readable and a plain retry would
// spin. The listener's watch is paused instead, for a delay that starts at 10 ms and doubles up to 1 s
// while the failures go on, and the failure is logged once per pause, not per call. The first accept
// that succeeds again resets the delay.
//
// The watch and the loop must outlive the back-off; the timer it holds is removed with it. The resume
// runs from the loop, never inside `failed`.
#pragma once

#include "platform/runloop/run_loop.h"

#include <functional>
#include <string>

namespace corvane::runloop {

class AcceptBackoff {
public:
    using Log = std::function<void(const std::string& line)>;

    static constexpr Duration kFirstDelay = std::chrono::milliseconds(10);
    static constexpr Duration kLongestDelay = std::chrono::seconds(1);

    AcceptBackoff(RunLoop& loop, FdWatch& watch, Log log)
        : loop_(loop), watch_(watch), log_(std::move(log)) {}

    // Whether accept's errno means a shortage the back-off waits out.
    [[nodiscard]] static bool is_shortage(int error);

    // accept failed with `error` (one of the shortages): pauses the watch and logs `what` once.
    void failed(int error, const std::string& what);
    // accept succeeded: the next shortage starts from the first delay again.
    void succeeded() { delay_ = kFirstDelay; }

    [[nodiscard]] bool paused() const { return paused_; }
    // The pause the next failure takes.
    [[nodiscard]] Duration next_delay() const { return delay_; }

private:
    RunLoop& loop_;
    FdWatch& watch_;
    Log log_;
    Duration delay_ = kFirstDelay;
    bool paused_ = false;
    Timer resume_;
};

} // namespace corvane::runloop
