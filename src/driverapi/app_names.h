// The name by which the driver matches an application set to the front application: the process's name
// as the process source gives it, cut to 255 bytes on a character boundary. The agent reports names this
// way and the pane stores them this way, so that a set made in the pane matches what the agent reports.
#pragma once

#include "platform/base/macroman.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::driverapi {

inline constexpr std::size_t kMaxAppNameBytes = 255;

inline std::string app_name_for_driver(std::string_view process_name) {
    return std::string(base::utf8::bounded_prefix(process_name, kMaxAppNameBytes));
}

} // namespace corvane::driverapi
