/*
 * Checks the keystroke text helpers against tables of cases. The helpers parse "modifiers+key
 * name" text into a modifier bit set and a key code, split leading modifiers from the rest of a
 * text under an exclusion mask, and print modifier bits by name before a tail. The last test
 * prints every key code with several modifier sets and parses each result back, so printing and
 * parsing must agree across the whole key table.
 */
#include "driverapi/keystrokes.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::driverapi {
namespace {

// Names match regardless of case, and a repeated modifier sets its bit once. A key name may itself
// hold '+' or a space. Modifiers must come first and nothing is trimmed, so "A+Shift" and "Shift+
// A" fail, and "#128" names no key because key_name(128) is empty.
TEST(Keystrokes, ParsesTheReadableForm) {
    struct Case {
        const char* text;
        std::optional<Keystroke> expected;
    };
    const Case cases[] = {
        {"cmd+shift+z", Keystroke{0x09, 6}},
        {"Shift+Shift+A", Keystroke{0x01, 0}},
        {"Shift+Num +", Keystroke{0x01, 69}}, // the key name holds the separator
        {"Ctrl+Shift+Num +", Keystroke{0x03, 69}},
        {"Num +", Keystroke{0x00, 69}},
        {"Option+Page Down", Keystroke{0x04, 121}},
        {"PAGE DOWN", Keystroke{0x00, 121}},
        {"num 5", Keystroke{0x00, 87}},
        {"sHiFt+oPtIoN+f12", Keystroke{0x05, 111}},
        {"CapsLock+A", Keystroke{0x10, 0}},
        {"\\", Keystroke{0x00, 42}},
        {"Delete", Keystroke{0x00, 51}},
        {"Del", Keystroke{0x00, 117}},
        {"#10", Keystroke{0x00, 10}},
        {"Cmd+Caps Lock", Keystroke{0x08, 57}},
        {"Cmd+Command", Keystroke{0x08, 55}},
        // Only modifiers, or nothing after them.
        {"Cmd", std::nullopt},
        {"Shift", std::nullopt},
        {"Shift+Cmd+Ctrl", std::nullopt},
        {"Option+Ctrl", std::nullopt},
        {"Shift+Option+Ctrl+", std::nullopt},
        // "Hard" is not a keystroke modifier, so the whole text is taken as a key name.
        {"Hard+A", std::nullopt},
        {"A+Shift", std::nullopt},
        {"Shift+ A", std::nullopt},
        {"Shift+#128", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"No Mods Here", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract_keystroke(c.text), c.expected) << c.text;
}

// Scanning stops at the first part that is not an allowed modifier name and keeps the rest whole
// as the remainder. A text made only of modifiers has no remainder at all, while a trailing '+'
// leaves an empty one.
TEST(Keystrokes, ExtractsModifiersAndTheRemainder) {
    struct Case {
        const char* text;
        uint16_t exclusions;
        uint8_t bits;
        std::optional<std::string> remainder;
    };
    const Case cases[] = {
        {"Shift+Option+Ctrl+", kKeystrokeExclusions, 0x07, ""},
        {"No Mods Here", kKeystrokeExclusions, 0x00, "No Mods Here"},
        {"Cmd", kKeystrokeExclusions, 0x08, std::nullopt},
        {"shift+CMD+Num +", kKeystrokeExclusions, 0x09, "Num +"},
        {"Shift++", kKeystrokeExclusions, 0x01, "+"},
        {"Hard+Shift", kKeystrokeExclusions, 0x00, "Hard+Shift"},
        {"Hard+Shift", 0, 0x81, std::nullopt},
        {"CapsLock+Shift", kClickExclusions, 0x00, "CapsLock+Shift"},
        {"Shift+CapsLock+Hard", kClickExclusions, 0x01, "CapsLock+Hard"},
        {"Ctrl+Ctrl+Option", kClickExclusions, 0x06, std::nullopt},
        {"", kKeystrokeExclusions, 0x00, ""},
    };
    for (const Case& c : cases) {
        // Seeded with a value so each case shows the call overwrites the remainder, even with
        // nullopt.
        std::optional<std::string> remainder = "stale";
        EXPECT_EQ(extract_modifiers(c.text, &remainder, c.exclusions), c.bits) << c.text;
        EXPECT_EQ(remainder, c.remainder) << c.text;
        EXPECT_EQ(extract_modifiers(c.text, nullptr, c.exclusions), c.bits) << c.text;
    }
}

// Names print as Shift, Cmd, Ctrl, Option, CapsLock, Hard for bits 0x01, 0x08, 0x02, 0x04, 0x10,
// 0x80. Unnamed or excluded bits print nothing, and with no names and no tail there is no text.
TEST(Keystrokes, PrintsModifiersOnceInTableOrder) {
    struct Case {
        uint8_t bits;
        uint16_t exclusions;
        std::optional<std::string_view> tail;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {0x09, kKeystrokeExclusions, "Z", "Shift+Cmd+Z"},
        {0xFF, 0, std::nullopt, "Shift+Cmd+Ctrl+Option+CapsLock+Hard"},
        {0x90, kKeystrokeExclusions, std::nullopt, "CapsLock"},
        {0x90, kClickExclusions, std::nullopt, std::nullopt},
        {0x9F, kClickExclusions, "x", "Shift+Cmd+Ctrl+Option+x"},
        {0x60, 0, std::nullopt, std::nullopt}, // bits without a name
        {0x60, 0, "A", "A"},
        {0x00, kKeystrokeExclusions, "", ""},
        {0x02, kKeystrokeExclusions, "", "Ctrl+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prepend_modifiers(c.bits, c.exclusions, c.tail), c.expected) << int{c.bits};
}

TEST(Keystrokes, PrintedKeystrokesParseBackExceptModifierKeys) {
    EXPECT_EQ(build_keystroke(0x09, 6), "Shift+Cmd+Z");
    EXPECT_EQ(build_keystroke(0x81, 69), "Shift+Num +");
    EXPECT_EQ(build_keystroke(0x00, 127), "#127");
    EXPECT_EQ(build_keystroke(0x01, 128), std::nullopt);
    EXPECT_EQ(key_name(128), std::nullopt);

    // Unnamed codes print as "#" and the decimal code, and bits 0x1F shows that CapsLock survives
    // the round trip too.
    for (uint16_t code = 0; code <= kHighestKeyCode; ++code) {
        const std::string name(key_name(code).value());
        if (name.starts_with('#')) {
            EXPECT_EQ(name, "#" + std::to_string(code));
        }
        // The keys named like a modifier read as that modifier, so they can never be parsed as keys.
        const bool modifier_key = name == "Shift" || name == "Option" || name == "Ctrl";
        for (uint8_t bits : {0x00, 0x01, 0x0F, 0x1F}) {
            const std::string text = build_keystroke(bits, code).value();
            if (modifier_key)
                EXPECT_EQ(extract_keystroke(text), std::nullopt) << text;
            else
                EXPECT_EQ(extract_keystroke(text), (Keystroke{bits, static_cast<uint8_t>(code)})) << text;
        }
    }
}

} // namespace
} // namespace corvane::driverapi
