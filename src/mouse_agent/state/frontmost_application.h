// The front application the active set was last switched for. The tracker (appsets/) sets it; loading the
// preferences and a session switched away forget it, so that the next tick reports the front application
// again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::mouse_agent {

struct FrontmostApplication {
    std::optional<std::string> active_app_name;
    uint32_t active_app_sig = 0;

    void forget() {
        active_app_name.reset();
        active_app_sig = 0;
    }
};

} // namespace corvane::mouse_agent
