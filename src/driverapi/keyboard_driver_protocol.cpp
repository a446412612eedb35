/*
 * Serialises the two keyboard records field by field in their declared order, packed and in host
 * order, through ByteWriter and ByteReader. Each read_from takes the fields in the same order its
 * write_to emits them, so a written record reads back equal. padding_7 is carried through
 * unchanged rather than zeroed.
 */
#include "driverapi/keyboard_driver_protocol.h"

namespace corvane::driverapi::keyboard {

using base::ByteReader;
using base::ByteWriter;

void keyboard_device_info::write_to(ByteWriter& writer) const {
    writer.put_u16(info_size).put_u16(interface_version).put_u16(driver_version).put_u8(driver_beta_version);
    writer.put_u8(padding_7).put_u16(hardware_version).put_u8(hardware_beta_version).put_u8(keybd_type);
    writer.put_u32(flags).put_u32(keyboardID);
}

keyboard_device_info keyboard_device_info::read_from(ByteReader& reader) {
    keyboard_device_info info;
    info.info_size = reader.get_u16();
    info.interface_version = reader.get_u16();
    info.driver_version = reader.get_u16();
    info.driver_beta_version = reader.get_u8();
    info.padding_7 = reader.get_u8();
    info.hardware_version = reader.get_u16();
    info.hardware_beta_version = reader.get_u8();
    info.keybd_type = reader.get_u8();
    info.flags = reader.get_u32();
    info.keyboardID = reader.get_u32();
    return info;
}

void keyboard_setting::write_to(ByteWriter& writer) const {
    writer.put_u32(selector).put_u32(value);
}

keyboard_setting keyboard_setting::read_from(ByteReader& reader) {
    keyboard_setting setting;
    setting.selector = reader.get_u32();
    setting.value = reader.get_u32();
    return setting;
}

} // namespace corvane::driverapi::keyboard
