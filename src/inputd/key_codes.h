// The driver's key codes (the virtual key codes of keystroke actions, 0 to 127) as Linux input key codes.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane::inputd {

// The Linux key code of a driver key code, or nothing for a code no key carries.
[[nodiscard]] std::optional<uint16_t> linux_key_code(uint16_t driver_key_code);

} // namespace corvane::inputd
