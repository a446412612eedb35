// The response records that travel alone through the driver channel: `action_list_info` (36 bytes, a
// response's label, shortcut and flags) and `act_item` (16 bytes, one action), as plain values with a
// byte codec. Every byte travels, the reserved ones included.
//
// An action list is a std::vector<act_item> in list order. The `next` field is the link word as it lies
// in a block: builders write 0 there and the driver ignores it; the flattened form gives it meaning
// (flattened_data.h).
#pragma once

#include "platform/base/packed.h"

#include <array>
#include <cstdint>
#include <string>

namespace corvane::driverapi {

struct action_list_info {
    static constexpr std::size_t kSize = 36;
    static constexpr std::size_t kNameBytes = 32;

    std::array<uint8_t, kNameBytes> name_str = {}; // the label, NUL-terminated; byte 31 is always 0
    uint8_t short_cut = 0xFF;                      // 0xFF: none
    uint8_t reserved = 0;
    uint16_t flags = 0;

    // The label up to its terminating zero.
    [[nodiscard]] std::string name() const;

    void write_to(base::ByteWriter& writer) const;
    static action_list_info read_from(base::ByteReader& reader);
    friend bool operator==(const action_list_info&, const action_list_info&) = default;
};

struct act_item {
    static constexpr std::size_t kSize = 16;

    uint16_t mods = 0;
    uint16_t ch12 = 0; // byte 2 is the low byte, byte 3 the high byte, on every machine
    uint8_t act_seq = 0;
    uint8_t reserved = 0;
    int16_t act = 0;
    uint32_t extra_info = 0;
    uint32_t next = 0;

    void write_to(base::ByteWriter& writer) const;
    static act_item read_from(base::ByteReader& reader);
    friend bool operator==(const act_item&, const act_item&) = default;
};

// One action as the system builds it: reserved byte, extra_info and link all 0.
constexpr act_item make_act_item(int16_t act, uint16_t ch12, uint8_t act_seq, uint16_t mods = 0) {
    act_item item;
    item.act = act;
    item.ch12 = ch12;
    item.act_seq = act_seq;
    item.mods = mods;
    return item;
}

CORVANE_ASSERT_BYTES((base::packed_size_v<std::array<uint8_t, 32>, uint8_t, uint8_t, uint16_t>),
                     action_list_info::kSize);
CORVANE_ASSERT_BYTES(
    (base::packed_size_v<uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int16_t, uint32_t, uint32_t>),
    act_item::kSize);

} // namespace corvane::driverapi
