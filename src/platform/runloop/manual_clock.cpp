/*
 * Moves a ManualClock forward by a step or to a later time, asserting it never goes backwards.
 */
#include "platform/runloop/clock.h"

#include <cassert>

namespace corvane::runloop {

void ManualClock::advance(Duration step) {
    assert(step >= Duration::zero() && "a monotonic clock does not go backwards");
    now_ += step;
}

void ManualClock::set(TimePoint time) {
    assert(time >= now_ && "a monotonic clock does not go backwards");
    now_ = time;
}

} // namespace corvane::runloop
