/*
 * Byte codecs for the two response records: write_to emits fields in declaration order and
 * read_from reads them back in the same order, so every record round-trips byte for byte, reserved
 * bytes included.
 */
#include "driverapi/action_records.h"

#include <algorithm>

namespace corvane::driverapi {

using base::ByteReader;
using base::ByteWriter;

std::string action_list_info::name() const {
    // A label with no zero byte yields all 32 bytes.
    const auto end = std::find(name_str.begin(), name_str.end(), uint8_t{0});
    return std::string(name_str.begin(), end);
}

void action_list_info::write_to(ByteWriter& writer) const {
    writer.put_bytes(name_str).put_u8(short_cut).put_u8(reserved).put_u16(flags);
}

action_list_info action_list_info::read_from(ByteReader& reader) {
    action_list_info info;
    reader.get_bytes(info.name_str);
    info.short_cut = reader.get_u8();
    info.reserved = reader.get_u8();
    info.flags = reader.get_u16();
    return info;
}

void act_item::write_to(ByteWriter& writer) const {
    // ch12 is split by hand, low byte first, so 0x1234 is written as 0x34 then 0x12 whatever the
    // host's byte order.
    writer.put_u16(mods).put_u8(static_cast<uint8_t>(ch12 & 0xFF)).put_u8(static_cast<uint8_t>(ch12 >> 8));
    writer.put_u8(act_seq).put_u8(reserved).put_i16(act).put_u32(extra_info).put_u32(next);
}

act_item act_item::read_from(ByteReader& reader) {
    act_item item;
    item.mods = reader.get_u16();
    const uint8_t low = reader.get_u8();
    const uint8_t high = reader.get_u8();
    // Rebuilds the value from the same order: low 0x34 and high 0x12 give 0x1234.
    item.ch12 = static_cast<uint16_t>(high * 256 + low);
    item.act_seq = reader.get_u8();
    item.reserved = reader.get_u8();
    item.act = reader.get_i16();
    item.extra_info = reader.get_u32();
    item.next = reader.get_u32();
    return item;
}

} // namespace corvane::driverapi
