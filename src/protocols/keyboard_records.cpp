/*
 * Maps keyboard types to flag bits and converts keyboard_version_info to and from its packed
 * 68-byte record. encode and decode walk the same fields in the same order with the same padding,
 * zero bytes on write and skipped bytes on read.
 */
#include "protocols/keyboard_records.h"

#include "platform/base/packed.h"

namespace corvane::protocols::keyboard {

// Types 1 to 5 each give one bit inside kTypeFlagsMask (0x001F0000), with types 1 and 2 taking
// 0x00020000 and 0x00010000, the reverse of their number order; 0 and 6 to 255 give 0.
uint32_t keyboard_type_flag(uint8_t keybd_type) {
    switch (keybd_type) {
    case 1:
        return 0x00020000;
    case 2:
        return 0x00010000;
    case 3:
        return 0x00040000;
    case 4:
        return 0x00080000;
    case 5:
        return 0x00100000;
    default:
        return 0;
    }
}

std::vector<uint8_t> keyboard_version_info::encode() const {
    base::ByteWriter writer;
    // Sizes add up as 8 + 4 + 4 + 4 + 8 (num_kybds, two pad bytes, flags) + 40 (ten ids) = 68,
    // matching kSize.
    writer.put_u16(info_size).put_u16(interface_version).put_u16(driver_version).put_u8(driver_beta_version);
    writer.put_zeros(1).put_u16(bkgd_version).put_u8(bkgd_beta_version).put_zeros(1);
    writer.put_u16(td_driver_version).put_u8(td_driver_beta_version).put_zeros(1);
    writer.put_u16(base_driver_version).put_u8(base_driver_beta_version).put_zeros(1);
    writer.put_i16(num_kybds).put_zeros(2).put_u32(flags);
    for (const uint32_t id : kbd_id_list)
        writer.put_u32(id);
    return std::move(writer).take();
}

std::optional<keyboard_version_info> keyboard_version_info::decode(std::span<const uint8_t> bytes) {
    // Any length other than exactly 68 returns nothing before a byte is read.
    if (bytes.size() != kSize)
        return std::nullopt;
    base::ByteReader reader(bytes);
    keyboard_version_info info;
    info.info_size = reader.get_u16();
    info.interface_version = reader.get_u16();
    info.driver_version = reader.get_u16();
    info.driver_beta_version = reader.get_u8();
    reader.skip(1);
    info.bkgd_version = reader.get_u16();
    info.bkgd_beta_version = reader.get_u8();
    reader.skip(1);
    info.td_driver_version = reader.get_u16();
    info.td_driver_beta_version = reader.get_u8();
    reader.skip(1);
    info.base_driver_version = reader.get_u16();
    info.base_driver_beta_version = reader.get_u8();
    reader.skip(1);
    info.num_kybds = reader.get_i16();
    reader.skip(2);
    info.flags = reader.get_u32();
    for (uint32_t& id : info.kbd_id_list)
        id = reader.get_u32();
    // A failed read anywhere above is caught here as nothing.
    if (!reader.ok())
        return std::nullopt;
    return info;
}

} // namespace corvane::protocols::keyboard
