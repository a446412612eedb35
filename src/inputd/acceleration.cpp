/*
 * Scales one report's motion by a multiplier in tenths picked from the driver's acceleration
 * table, keeping each axis's division remainder in the accelerator for the next report.
 */
#include "inputd/acceleration.h"

#include <cstdlib>
#include <cstring>

namespace corvane::inputd {
namespace {

constexpr int kFlat = 10;
constexpr int kColumns = 12;
constexpr int kRows = 9;
constexpr std::size_t kRowsOffset = 24;

// Example: delta 3 at multiplier 15 gives 45, so 4 with carry 5; the next delta 3 gives 50, so 5
// with carry 0. Negative motion carries a negative rest.
int scaled(int delta, int multiplier, int& carry) {
    const int total = delta * multiplier + carry;
    const int out = total / kFlat; // truncates towards zero; the rest is kept with its sign
    carry = total - out * kFlat;
    return out;
}

} // namespace

std::pair<int, int> Accelerator::apply(int dx, int dy, uint8_t level, std::span<const uint8_t> table) {
    int multiplier = kFlat;
    if (level > 0 && table.size() == kAccelTableBytes) {
        const int row = (level > kRows ? kRows : level) - 1;
        const int speed = std::abs(dx) + std::abs(dy);
        int column = 0;
        for (int c = 0; c < kColumns; ++c) {
            uint16_t threshold = 0;
            std::memcpy(&threshold, table.data() + 2 * c, sizeof threshold);
            if (speed >= threshold)
                column = c;
            else
                break;
        }
        // Offset 24 skips the twelve u16 thresholds; the largest index, 24 + 12*8 + 11 = 131,
        // stays inside the 132-byte table.
        const uint8_t value = table[kRowsOffset + kColumns * row + column];
        if (value != 0)
            multiplier = value;
    }
    return {scaled(dx, multiplier, carry_x_), scaled(dy, multiplier, carry_y_)};
}

} // namespace corvane::inputd
