#include "platform/runloop/clock.h"

#include <time.h>

namespace corvane::runloop {

TimePoint RealClock::now() const {
    timespec value{};
    // CLOCK_MONOTONIC cannot fail on Linux with a valid pointer.
    clock_gettime(CLOCK_MONOTONIC, &value);
    return TimePoint(std::chrono::seconds(value.tv_sec) + std::chrono::nanoseconds(value.tv_nsec));
}

} // namespace corvane::runloop
