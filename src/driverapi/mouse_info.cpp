/*
 * Byte codec for the driver's two mouse records: each write_to emits the fields in declaration
 * order and the matching read_from reads them back in that same order, so the two must change
 * together. mouse_version_info writes and reads its header, then every entry of its fixed mice
 * array through mouse_info's own codec, then its two trailing fields.
 */
#include "driverapi/mouse_info.h"

#include <algorithm>

namespace corvane::driverapi {

using base::ByteReader;
using base::ByteWriter;

void mouse_info::write_to(ByteWriter& writer) const {
    writer.put_u16(driver_reserved_0).put_bytes(driver_reserved_2).put_bytes(padding_6).put_u32(capabilities);
    writer.put_i16(driver_reserved_12).put_bytes(padding_14).put_u32(unique_id).put_i16(driver_reserved_20);
    writer.put_bytes(padding_22);
}

mouse_info mouse_info::read_from(ByteReader& reader) {
    mouse_info info;
    info.driver_reserved_0 = reader.get_u16();
    reader.get_bytes(info.driver_reserved_2);
    reader.get_bytes(info.padding_6);
    info.capabilities = reader.get_u32();
    info.driver_reserved_12 = reader.get_i16();
    reader.get_bytes(info.padding_14);
    info.unique_id = reader.get_u32();
    info.driver_reserved_20 = reader.get_i16();
    reader.get_bytes(info.padding_22);
    return info;
}

// Clamps the signed count into 0 to kMaxMice: -3 gives 0, 9 gives 7 and 4 gives 4.
std::size_t mouse_version_info::valid_mice() const {
    return static_cast<std::size_t>(std::clamp<int>(num_mice, 0, static_cast<int>(kMaxMice)));
}

void mouse_version_info::write_to(ByteWriter& writer) const {
    writer.put_u16(size).put_u16(version).put_u8(stage).put_i8(num_mice).put_bytes(padding_6);
    for (const mouse_info& mouse : mice)
        mouse.write_to(writer);
    writer.put_u16(driver_reserved_176).put_u16(driver_reserved_178);
}

mouse_version_info mouse_version_info::read_from(ByteReader& reader) {
    mouse_version_info info;
    info.size = reader.get_u16();
    info.version = reader.get_u16();
    info.stage = reader.get_u8();
    info.num_mice = reader.get_i8();
    reader.get_bytes(info.padding_6);
    // Every slot is read, including those past `num_mice`, so writing the record again reproduces
    // all of its bytes.
    for (mouse_info& mouse : info.mice)
        mouse = mouse_info::read_from(reader);
    info.driver_reserved_176 = reader.get_u16();
    info.driver_reserved_178 = reader.get_u16();
    return info;
}

} // namespace corvane::driverapi
