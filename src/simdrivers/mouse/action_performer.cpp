#include "simdrivers/mouse/action_performer.h"

#include <cstdio>

namespace corvane::simdrivers::mouse {

std::string RecordingPerformer::perform(const driverapi::act_item& action) {
    // Bounded, so that a driver that runs for days does not grow with every press.
    constexpr std::size_t kKept = 1024;
    if (performed_.size() >= kKept)
        performed_.erase(performed_.begin());
    performed_.push_back(action);
    char text[64];
    std::snprintf(text, sizeof text, "ch12 0x%x, mods 0x%x: done in the driver", action.ch12, action.mods);
    return text;
}

} // namespace corvane::simdrivers::mouse
