/*
 * Maps the driver's key codes to Linux key codes through a fixed 128-entry table indexed by driver
 * code. A code beyond the table, or one whose entry is 0, has no Linux key.
 */
#include "inputd/key_codes.h"

#include <linux/input-event-codes.h>

#include <array>

namespace corvane::inputd {
namespace {

// Indexed by driver key code; 0 where no key has the code (KEY_RESERVED is never emitted).
// clang-format off
constexpr std::array<uint16_t, 128> kLinuxKeys = {
    KEY_A, KEY_S, KEY_D, KEY_F, KEY_H, KEY_G, KEY_Z, KEY_X, KEY_C, KEY_V,                          // 0
    KEY_102ND, KEY_B, KEY_Q, KEY_W, KEY_E, KEY_R, KEY_Y, KEY_T, KEY_1, KEY_2,                      // 10
    KEY_3, KEY_4, KEY_6, KEY_5, KEY_EQUAL, KEY_9, KEY_7, KEY_MINUS, KEY_8, KEY_0,                  // 20
    KEY_RIGHTBRACE, KEY_O, KEY_U, KEY_LEFTBRACE, KEY_I, KEY_P, KEY_ENTER, KEY_L, KEY_J, KEY_APOSTROPHE, // 30
    KEY_K, KEY_SEMICOLON, KEY_BACKSLASH, KEY_COMMA, KEY_SLASH, KEY_N, KEY_M, KEY_DOT, KEY_TAB, KEY_SPACE, // 40
    KEY_GRAVE, KEY_BACKSPACE, 0, KEY_ESC, 0, KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_CAPSLOCK, KEY_LEFTALT, KEY_LEFTCTRL, // 50
    KEY_RIGHTSHIFT, KEY_RIGHTALT, KEY_RIGHTCTRL, 0, 0, KEY_KPDOT, 0, KEY_KPASTERISK, 0, KEY_KPPLUS, // 60
    0, KEY_NUMLOCK, 0, 0, 0, KEY_KPSLASH, KEY_KPENTER, 0, KEY_KPMINUS, 0,                         // 70
    0, KEY_KPEQUAL, KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4, KEY_KP5, KEY_KP6, KEY_KP7,         // 80
    0, KEY_KP8, KEY_KP9, 0, 0, 0, KEY_F5, KEY_F6, KEY_F7, KEY_F3,                                  // 90
    KEY_F8, KEY_F9, 0, KEY_F11, 0, KEY_F13, 0, KEY_F14, 0, KEY_F10,                                // 100
    0, KEY_F12, 0, KEY_F15, KEY_INSERT, KEY_HOME, KEY_PAGEUP, KEY_DELETE, KEY_F4, KEY_END,          // 110
    KEY_F2, KEY_PAGEDOWN, KEY_F1, KEY_LEFT, KEY_RIGHT, KEY_DOWN, KEY_UP, 0,                         // 120
};
// clang-format on

} // namespace

// Example: driver code 0 gives KEY_A, and 52 gives nothing because its entry is 0. Code 200 gives
// nothing because it is past the 128 entries.
std::optional<uint16_t> linux_key_code(uint16_t driver_key_code) {
    // The size check comes first, so the table is never indexed out of range.
    if (driver_key_code >= kLinuxKeys.size() || kLinuxKeys[driver_key_code] == 0)
        return std::nullopt;
    return kLinuxKeys[driver_key_code];
}

} // namespace corvane::inputd
