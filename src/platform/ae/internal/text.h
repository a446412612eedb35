// UTF-8 <-> UTF-16 for 'utxt' data, which holds UTF-16 code units in host byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ae::internal {

// Nothing when `utf8` is not valid UTF-8 (overlong forms and surrogates included).
std::optional<std::vector<uint8_t>> utf8_to_utf16(std::string_view utf8);

// Nothing for an odd byte count or an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(const std::vector<uint8_t>& utf16);

} // namespace corvane::ae::internal
