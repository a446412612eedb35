/*
 * Parses and prints the "+"-joined readable form of modifier sets and keystrokes using two
 * constant tables. One table pairs each modifier name with its bit and the exclusion flag that
 * hides it; the other gives a name to every key code by index. Parsing splits the text at every
 * separator, takes the leading parts that name a modifier not excluded, and hands back the rest
 * joined again; extract_keystroke then looks that rest up in the key table. Printing walks the
 * modifier table in order and appends the key name or another tail.
 */
#include "driverapi/keystrokes.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvane::driverapi {
namespace {

// One modifier as the tables know it; the entry drops out of parsing and printing when any flag of
// `excluded_by` is in the caller's exclusion set.
struct ModifierName {
    std::string_view name;
    uint8_t bit;
    uint16_t excluded_by; // 0: never excluded
};

// The order is also the order in which modifiers are printed.
constexpr std::array<ModifierName, 6> kModifierNames = {{
    {"Shift", 0x01, 0},
    {"Cmd", 0x08, 0},
    {"Ctrl", 0x02, 0},
    {"Option", 0x04, 0},
    {"CapsLock", 0x10, MODIFIERS_NO_CLICKS},
    {"Hard", 0x80, MODIFIERS_NO_KEYSTROKES},
}};

// clang-format off
// Indexed by key code, ten codes a row.
constexpr std::array<std::string_view, 128> kKeyNames = {
    "A", "S", "D", "F", "H", "G", "Z", "X", "C", "V", // 0
    "#10", "B", "Q", "W", "E", "R", "Y", "T", "1", "2", // 10
    "3", "4", "6", "5", "=", "9", "7", "-", "8", "0", // 20
    "]", "O", "U", "[", "I", "P", "Return", "L", "J", "'", // 30
    "K", ";", "\\", ",", "/", "N", "M", ".", "Tab", "Space", // 40
    "`", "Delete", "#52", "Esc", "#54", "Command", "Shift", "Caps Lock", "Option", "Ctrl", // 50
    "Right Shift", "Right Option", "Right Ctrl", "#63", "#64", "Num .", "#66", "Num *", "#68", "Num +", // 60
    "#70", "Clear", "#72", "#73", "#74", "Num /", "Enter", "#77", "Num -", "#79", // 70
    "#80", "Num =", "Num 0", "Num 1", "Num 2", "Num 3", "Num 4", "Num 5", "Num 6", "Num 7", // 80
    "#90", "Num 8", "Num 9", "#93", "#94", "#95", "F5", "F6", "F7", "F3", // 90
    "F8", "F9", "#102", "F11", "#104", "F13", "#106", "F14", "#108", "F10", // 100
    "#110", "F12", "#112", "F15", "Ins", "Home", "Page Up", "Del", "F4", "End", // 110
    "F2", "Page Down", "F1", "Left Arrow", "Right Arrow", "Down Arrow", "Up Arrow", "#127", // 120
};
// clang-format on
static_assert(std::none_of(kKeyNames.begin(), kKeyNames.end(),
                           [](std::string_view name) { return name.empty(); }),
              "every key code has a name");

// Folds only ASCII A to Z, so any other byte, including each byte of a multi-byte character, must
// match exactly.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folding never changes length, so unequal sizes can be rejected before any character is compared.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Always returns at least one part, and empty parts are kept: "Cmd++" gives "Cmd", "", "" and
// "Shift+Num +" gives "Shift", "Num ", "".
std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t separator = text.find(kModifierSeparator);
        if (separator == std::string_view::npos) {
            parts.push_back(text);
            return parts;
        }
        parts.push_back(text.substr(0, separator));
        // The separator is one character, so dropping separator + 1 bytes removes the part and its
        // "+".
        text.remove_prefix(separator + 1);
    }
}

bool excluded(const ModifierName& entry, uint16_t exclusions) {
    return (entry.excluded_by & exclusions) != 0;
}

// An excluded name yields nothing, exactly like an unknown one, so the caller leaves it in the
// text that follows.
std::optional<uint8_t> modifier_bit(std::string_view part, uint16_t exclusions) {
    for (const ModifierName& entry : kModifierNames)
        if (!excluded(entry, exclusions) && equal_ignoring_case(part, entry.name))
            return entry.bit;
    return std::nullopt;
}

} // namespace

// With keystroke exclusions, "Cmd+Shift+Z" gives 0x08 | 0x01 = 0x09 and remainder "Z", while
// "Hard+A" recognises nothing and returns 0 with remainder "Hard+A".
uint8_t extract_modifiers(std::string_view text, std::optional<std::string>* remainder, uint16_t exclusions) {
    // Cleared first so that a value left from an earlier call never survives a text made only of
    // modifier names.
    if (remainder != nullptr)
        remainder->reset();
    const std::vector<std::string_view> parts = split_parts(text);
    uint8_t bits = 0;
    size_t next = 0;
    bool found = false;
    // Only a leading run counts; the first part that is not a modifier name ends it, and any
    // modifier names after it stay in the remainder.
    for (; next < parts.size(); ++next) {
        const auto bit = modifier_bit(parts[next], exclusions);
        if (!bit)
            break;
        bits |= *bit;
        found = true;
    }
    if (remainder == nullptr)
        return found ? bits : 0;
    if (!found) {
        *remainder = std::string(text);
        return 0;
    }
    // When every part was a modifier, as in "Cmd+Shift", `next` equals the part count and the
    // remainder stays nullopt.
    if (next < parts.size()) {
        // Rejoining restores the separators the split removed, so "Shift+Num +" hands back "Num "
        // + "+" + "" = "Num +", which is a key name.
        std::string joined(parts[next]);
        for (size_t i = next + 1; i < parts.size(); ++i) {
            joined += kModifierSeparator;
            joined += parts[i];
        }
        *remainder = std::move(joined);
    }
    return bits;
}

// Modifiers 0x0B with tail "Z" print "Shift+Cmd+Ctrl+Z" in table order, not bit order; modifiers 0
// with tail "A" print just "A".
std::optional<std::string> prepend_modifiers(uint8_t modifiers, uint16_t exclusions,
                                             std::optional<std::string_view> tail) {
    std::string text;
    bool written = false;
    for (const ModifierName& entry : kModifierNames) {
        if (excluded(entry, exclusions) || (modifiers & entry.bit) == 0)
            continue;
        if (written)
            text += kModifierSeparator;
        text += entry.name;
        written = true;
    }
    if (tail) {
        if (written)
            text += kModifierSeparator;
        text += *tail;
    } else if (!written) {
        return std::nullopt;
    }
    return text;
}

// Keystroke exclusions keep "Hard" unrecognised, so "Hard+A" leaves "Hard+A" as the key text,
// which matches no key name and gives nothing.
std::optional<Keystroke> extract_keystroke(std::string_view text) {
    std::optional<std::string> remainder;
    const uint8_t modifiers = extract_modifiers(text, &remainder, kKeystrokeExclusions);
    if (!remainder)
        return std::nullopt;
    // A linear, case-insensitive search; placeholder names such as "#10" match only as written,
    // and every index fits in uint8_t because the table has 128 entries.
    for (size_t code = 0; code < kKeyNames.size(); ++code)
        if (equal_ignoring_case(*remainder, kKeyNames[code]))
            return Keystroke{modifiers, static_cast<uint8_t>(code)};
    return std::nullopt;
}

std::optional<std::string> build_keystroke(uint8_t modifiers, uint16_t key_code) {
    const auto name = key_name(key_code);
    if (!name)
        return std::nullopt;
    // The tail is always present here, so prepend_modifiers always returns a string for a named
    // key.
    return prepend_modifiers(modifiers, kKeystrokeExclusions, *name);
}

std::optional<std::string_view> key_name(uint16_t key_code) {
    // kHighestKeyCode is the table's last index, so this check alone keeps the lookup in range.
    if (key_code > kHighestKeyCode)
        return std::nullopt;
    return kKeyNames[key_code];
}

} // namespace corvane::driverapi
