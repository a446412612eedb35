// Monotonic time for the run loop and for every piece of logic that depends on time.
//
// Code that needs the time takes a `Clock&` from outside, so that tests script time with a ManualClock
// instead of sleeping. `RealClock` reads CLOCK_MONOTONIC; `ManualClock` only moves when told to. Neither
// fails and neither calls back. A clock must outlive every RunLoop (and anything else) that reads it.
#pragma once

#include <chrono>

namespace corvane::runloop {

using Duration = std::chrono::nanoseconds;
// A steady_clock time point: a RealClock reads the same CLOCK_MONOTONIC as std::chrono::steady_clock on
// Linux; a ManualClock's time starts at the epoch (zero) unless given another start.
using TimePoint = std::chrono::steady_clock::time_point;

// How the run loop may wait on a clock. Two questions: may it sleep until a timer's deadline (only when
// the clock moves by itself), and may it block on its fds (only when something outside the loop feeds
// them, such as a test that moves a stepped clock through a socket).
//   Real     sleeps for timers, blocks on fds.
//   Stepped  blocks on fds, never sleeps for a timer: time moves only between fd events.
//   Manual   neither: a wait with nothing due returns at once (the test is in the same thread).
enum class ClockKind { Real, Stepped, Manual };

constexpr bool sleeps_for_timers(ClockKind kind) {
    return kind == ClockKind::Real;
}
constexpr bool blocks_on_fds(ClockKind kind) {
    return kind != ClockKind::Manual;
}

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    [[nodiscard]] virtual ClockKind kind() const = 0;
};

// CLOCK_MONOTONIC.
class RealClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override;
    [[nodiscard]] ClockKind kind() const override { return ClockKind::Real; }
};

// Time that tests move by hand. It never goes backwards: `advance` takes a non-negative step and
// `set` a time not before the current one (both asserted, since a test that breaks this is our bug).
// To move time across timer deadlines so that each timer fires at its own times, use
// `advance_and_run` from run_loop.h.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{}) : now_(start) {}

    [[nodiscard]] TimePoint now() const override { return now_; }
    [[nodiscard]] ClockKind kind() const override { return ClockKind::Manual; }

    void advance(Duration step);
    void set(TimePoint time);

private:
    TimePoint now_;
};

} // namespace corvane::runloop
