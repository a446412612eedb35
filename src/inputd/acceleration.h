// Pointer acceleration through the driver's acceleration table (`accel_table`: twelve u16 speed
// thresholds, then nine rows of twelve u8 multipliers, tenths). A level L from 1 to 9 picks row L-1;
// level 0 leaves motion as it is (the flat curve at 10). The speed of a report is |dx| + |dy|; its column
// is the last whose threshold it reaches (the first when it reaches none). A multiplier of 0 (a table
// nobody has loaded yet) counts as 10, so a fresh driver never swallows motion. What a division drops is
// carried into the next report, so slow motion is not lost either. Pure; one per device.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace corvane::inputd {

inline constexpr std::size_t kAccelTableBytes = 132;

class Accelerator {
public:
    // `table` must be kAccelTableBytes long (anything else leaves motion as it is).
    std::pair<int, int> apply(int dx, int dy, uint8_t level, std::span<const uint8_t> table);

private:
    int carry_x_ = 0;
    int carry_y_ = 0;
};

} // namespace corvane::inputd
