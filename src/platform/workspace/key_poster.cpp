/*
 * Checks keystrokes against a table of known virtual key codes before any backend posts them.
 * virtual_key_name looks a code up in the table. post_keyboard_event refuses any code it does not
 * find, so do_post_keyboard_event only ever sees listed keys.
 */
#include "platform/workspace/key_poster.h"

#include <array>
#include <string>
#include <utility>

namespace corvane::workspace {
namespace {

// The platform's virtual key codes of the keys this module knows.
constexpr std::array<std::pair<uint16_t, std::string_view>, 53> kVirtualKeys{{
    {0, "a"},
    {1, "s"},
    {2, "d"},
    {3, "f"},
    {4, "h"},
    {5, "g"},
    {6, "z"},
    {7, "x"},
    {8, "c"},
    {9, "v"},
    {11, "b"},
    {12, "q"},
    {13, "w"},
    {14, "e"},
    {15, "r"},
    {16, "y"},
    {17, "t"},
    {18, "1"},
    {19, "2"},
    {20, "3"},
    {21, "4"},
    {22, "6"},
    {23, "5"},
    {25, "9"},
    {26, "7"},
    {28, "8"},
    {29, "0"},
    {30, "bracketright"},
    {31, "o"},
    {32, "u"},
    {33, "bracketleft"},
    {34, "i"},
    {35, "p"},
    {36, "return"},
    {37, "l"},
    {38, "j"},
    {40, "k"},
    {45, "n"},
    {46, "m"},
    {47, "period"},
    {48, "tab"},
    {49, "space"},
    {51, "delete"},
    {53, "escape"},
    {55, "command"},
    {56, "shift"},
    {57, "caps lock"},
    {58, "option"},
    {59, "control"},
    {60, "right shift"},
    {61, "right option"},
    {62, "right control"},
    {54, "right command"},
}};

} // namespace

std::optional<std::string_view> virtual_key_name(uint16_t virtual_key) {
    // The search is linear over the whole table, so the entries need not be sorted by code.
    for (const auto& [code, name] : kVirtualKeys) {
        if (code == virtual_key)
            return name;
    }
    return std::nullopt;
}

base::Status KeyPoster::post_keyboard_event(uint16_t character_code, uint16_t virtual_key,
                                            KeyDirection direction) {
    // Only the virtual key decides whether the event is refused; the character code is passed on
    // unchecked. The kParamErr message gives the refused code in decimal.
    if (!virtual_key_name(virtual_key))
        return base::Error(base::kParamErr, "unknown virtual key " + std::to_string(virtual_key));
    return do_post_keyboard_event(character_code, virtual_key, direction);
}

} // namespace corvane::workspace
