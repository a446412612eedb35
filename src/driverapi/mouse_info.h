// The mouse-information records the driver returns (`mouse_version_info`, 180 bytes, holding up to seven
// `mouse_info` records of 24 bytes), as plain values with a byte codec. Every byte travels: the fields
// reserved for the driver and the padding are kept, so a record read and written again is unchanged.
#pragma once

#include "platform/base/packed.h"

#include <array>
#include <cstdint>

namespace corvane::driverapi {

struct mouse_info {
    static constexpr std::size_t kSize = 24;

    uint16_t driver_reserved_0 = 0;
    std::array<uint8_t, 4> driver_reserved_2 = {}; // four driver bytes at offsets 2 to 5
    std::array<uint8_t, 2> padding_6 = {};
    uint32_t capabilities = 0; // 0x400: the device has a scroll wheel
    int16_t driver_reserved_12 = 0;
    std::array<uint8_t, 2> padding_14 = {};
    uint32_t unique_id = 0; // the key of the device's description
    int16_t driver_reserved_20 = 0;
    std::array<uint8_t, 2> padding_22 = {};

    void write_to(base::ByteWriter& writer) const;
    static mouse_info read_from(base::ByteReader& reader);
    friend bool operator==(const mouse_info&, const mouse_info&) = default;
};

inline constexpr uint32_t kMouseCapabilityScrollWheel = 0x400;

struct mouse_version_info {
    static constexpr std::size_t kSize = 180;
    static constexpr std::size_t kMaxMice = 7;

    uint16_t size = kSize; // callers set 180 before asking; the driver's reply overwrites it
    uint16_t version = 0;  // major in bits 15-8, minor in 7-4, revision in 3-0
    uint8_t stage = 0;     // stage in bits 7-6, stage number in bits 5-0
    int8_t num_mice = 0;   // readers take more than 7 as 7 and a negative count as 0
    std::array<uint8_t, 2> padding_6 = {};
    std::array<mouse_info, kMaxMice> mice = {};
    uint16_t driver_reserved_176 = 0;
    uint16_t driver_reserved_178 = 0;

    // How many `mice` entries are valid.
    [[nodiscard]] std::size_t valid_mice() const;

    void write_to(base::ByteWriter& writer) const;
    static mouse_version_info read_from(base::ByteReader& reader);
    friend bool operator==(const mouse_version_info&, const mouse_version_info&) = default;
};

CORVANE_ASSERT_BYTES(
    (base::packed_size_v<uint16_t, std::array<uint8_t, 4>, std::array<uint8_t, 2>, uint32_t, int16_t,
                         std::array<uint8_t, 2>, uint32_t, int16_t, std::array<uint8_t, 2>>),
    mouse_info::kSize);
CORVANE_ASSERT_BYTES((base::packed_size_v<uint16_t, uint16_t, uint8_t, int8_t, std::array<uint8_t, 2>> +
                      mouse_version_info::kMaxMice * mouse_info::kSize + 2 * sizeof(uint16_t)),
                     mouse_version_info::kSize);

} // namespace corvane::driverapi
