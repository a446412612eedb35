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

// Whether a clock moves while the loop waits. The run loop sleeps until a timer's deadline only on a
// clock that advances by itself; on a manual clock a wait could never end, so the loop never waits for
// a timer there.
enum class ClockKind { Real, Manual };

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
