// Posting keystrokes to the frontmost application, as CGPostKeyboardEvent does: a character code, a
// virtual key code (the platform's key numbering) and whether the key goes down or up.
//
// Backends: the XTest one, where a display with the XTEST extension exists, presses the X key that the
// virtual key names on the current keyboard map, with the Command key mapped to Control (so Command-V
// is the paste chord Control-V of Linux programs); RecordingKeyPoster (recording_backends.h) writes every
// event to the workspace record. Only a program's main chooses (workspace.h).
//
// The virtual keys known are those in `virtual_key_name`: the modifiers, the letters, the digits of the
// main keyboard, the brackets and the period, Return, Tab, Space, Delete and Escape. Errors: kParamErr for
// any other; the backend's errors. No callbacks.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::workspace {

enum class KeyDirection { Down, Up };

inline constexpr uint16_t kVirtualKeyCommand = 55;
inline constexpr uint16_t kVirtualKeyV = 9;

class KeyPoster {
public:
    virtual ~KeyPoster() = default;

    base::Status post_keyboard_event(uint16_t character_code, uint16_t virtual_key, KeyDirection direction);

protected:
    // Called with known virtual keys only.
    virtual base::Status do_post_keyboard_event(uint16_t character_code, uint16_t virtual_key,
                                                KeyDirection direction) = 0;
};

// The key a virtual key code names ("command", "shift", "v", "5", "return"); nothing for a code this
// module does not know.
std::optional<std::string_view> virtual_key_name(uint16_t virtual_key);

} // namespace corvane::workspace
