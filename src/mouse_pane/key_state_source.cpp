/*
 * Packs key states into the 16-byte snapshot format, keeps the scripted source's presses and
 * releases in one, and translates Linux input key codes to virtual key codes through a fixed
 * table. Codes above 127 are ignored on write and read back as up.
 */
#include "mouse_pane/key_state_source.h"

#include <utility>

namespace corvane::mouse_pane {

namespace {

// Linux input key codes and the virtual key at the same place on the keyboard. The right-hand Shift,
// Control and Option keys count as the left ones, so that either makes a modifier of the next key; the
// Super keys are Command.
constexpr std::pair<unsigned, uint8_t> kInputKeys[] = {
    {1, 53},    {2, 18},    {3, 19},    {4, 20},    {5, 21},    {6, 23},    {7, 22},    {8, 26},
    {9, 28},    {10, 25},   {11, 29},   {12, 27},   {13, 24},   {14, 51},   {15, 48},   {16, 12},
    {17, 13},   {18, 14},   {19, 15},   {20, 17},   {21, 16},   {22, 32},   {23, 34},   {24, 31},
    {25, 35},   {26, 33},   {27, 30},   {28, 36},   {29, 59},   {30, 0},    {31, 1},    {32, 2},
    {33, 3},    {34, 5},    {35, 4},    {36, 38},   {37, 40},   {38, 37},   {39, 41},   {40, 39},
    {41, 50},   {42, 56},   {43, 42},   {44, 6},    {45, 7},    {46, 8},    {47, 9},    {48, 11},
    {49, 45},   {50, 46},   {51, 43},   {52, 47},   {53, 44},   {54, 56},   {55, 67},   {56, 58},
    {57, 49},   {58, 57},   {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},   {64, 97},
    {65, 98},   {66, 100},  {67, 101},  {68, 109},  {69, 71},   {70, 107},  {71, 89},   {72, 91},
    {73, 92},   {74, 78},   {75, 86},   {76, 87},   {77, 88},   {78, 69},   {79, 83},   {80, 84},
    {81, 85},   {82, 82},   {83, 65},   {86, 10},   {87, 103},  {88, 111},  {96, 76},   {97, 59},
    {98, 75},   {99, 105},  {100, 58},  {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124},
    {107, 119}, {108, 125}, {109, 121}, {110, 114}, {111, 117}, {117, 81},  {119, 113}, {125, 55},
    {126, 55},  {183, 105}, {184, 107}, {185, 113},
};

} // namespace

bool is_keycode_pressed(const KeySnapshot& snapshot, uint8_t code) {
    if (code > 127)
        return false;
    // Key k lives in bit k mod 8 of byte k div 8. For example, code 58 is bit 2 of byte 7.
    return (snapshot[code / 8] & (1u << (code % 8))) != 0;
}

void set_keycode_pressed(KeySnapshot& snapshot, uint8_t code, bool down) {
    if (code > 127)
        return;
    // Only this one bit changes, so the other keys sharing the byte keep their state.
    const auto bit = static_cast<uint8_t>(1u << (code % 8));
    if (down)
        snapshot[code / 8] |= bit;
    else
        snapshot[code / 8] &= static_cast<uint8_t>(~bit);
}

ScriptedKeyState::ScriptedKeyState(std::initializer_list<uint8_t> down) {
    // Codes above 127 in the list are dropped by `set_keycode_pressed`.
    for (const uint8_t code : down)
        press(code);
}

int virtual_key_of_input_code(unsigned input_code) {
    // A linear search in table order that returns the first match. An input code absent from the
    // table, including any gap in its numbering, gives -1.
    for (const auto& [input, virtual_key] : kInputKeys)
        if (input == input_code)
            return virtual_key;
    return -1;
}

} // namespace corvane::mouse_pane
