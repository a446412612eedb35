// The readable form of keystrokes and modifier sets, as the preference file holds them: 'Cmd+Shift+Z',
// 'Option+Page Down', 'Shift+Num +'. A keystroke is zero or more modifier names, each followed by "+",
// then one key name; names match without regard to (ASCII) case, and modifiers may come in any order and
// repeat. Printed forms name each modifier once, in the order Shift, Cmd, Ctrl, Option, CapsLock, Hard,
// with the exact names of the tables.
//
// Two exclusion flags take a modifier out of both directions: an excluded name is not recognised when
// parsing (so it stays part of the text that follows) and an excluded bit is not printed. Keystrokes use
// MODIFIERS_NO_KEYSTROKES (no "Hard"); click modifiers use both flags (no "Hard", no "CapsLock").
//
// Key codes are the virtual key codes 0 to 127; codes without a name of their own are named "#<code>".
// Pure functions: no state, no messages, nothing allocated beyond the returned strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::driverapi {

enum ModifierExclusion : uint16_t {
    MODIFIERS_NO_KEYSTROKES = 0x0001, // "Hard" is ignored
    MODIFIERS_NO_CLICKS = 0x0002,     // "CapsLock" is ignored
};
inline constexpr uint16_t kKeystrokeExclusions = MODIFIERS_NO_KEYSTROKES;
inline constexpr uint16_t kClickExclusions = MODIFIERS_NO_KEYSTROKES | MODIFIERS_NO_CLICKS;

inline constexpr uint8_t kHighestKeyCode = 127;
inline constexpr char kModifierSeparator = '+';

// Modifier names at the start of `text`, split at every "+" (empty parts are parts). `remainder`, when
// given, receives what follows the recognised names joined again with "+", or the whole text when no
// name was recognised; it stays empty (nullopt) when every part was a modifier name.
uint8_t extract_modifiers(std::string_view text, std::optional<std::string>* remainder, uint16_t exclusions);

// The names of the set bits that are not excluded, joined by "+", then "+" and `tail` when given.
// Nothing when no name was written and no tail given; bits 0x20 and 0x40 have no name and are dropped.
std::optional<std::string> prepend_modifiers(uint8_t modifiers, uint16_t exclusions,
                                             std::optional<std::string_view> tail);

struct Keystroke {
    uint8_t modifiers = 0;
    uint8_t key_code = 0;
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// Nothing when `text` is not a keystroke: no key name after the modifiers, or an unknown key name.
std::optional<Keystroke> extract_keystroke(std::string_view text);

// The printed keystroke; nothing for a key code above 127.
std::optional<std::string> build_keystroke(uint8_t modifiers, uint16_t key_code);

// The name of a key code 0 to 127, or nothing.
std::optional<std::string_view> key_name(uint16_t key_code);

} // namespace corvane::driverapi
