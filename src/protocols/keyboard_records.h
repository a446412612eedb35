// The keyboard agent's version record, `keyboard_version_info` (68 bytes, packed, host byte order), which
// the keyboard pane reads with 'gkdi', and the flags it carries. The drivers' own records and words are in
// driverapi/keyboard_driver_protocol.h.
//
// Decoding a record of the wrong size fails (nothing); no callbacks, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::protocols::keyboard {

// Flags of the version record.
inline constexpr uint32_t kDriverVersionRecorded = 0x1;
inline constexpr uint32_t kTDDriverVersionRecorded = 0x2;
inline constexpr uint32_t kDriverVersionMismatch = 0x4;
inline constexpr uint32_t kTDDriverVersionMismatch = 0x8;
inline constexpr uint32_t kBaseDriverVersionRecorded = 0x10;
inline constexpr uint32_t kBaseDriverVersionMismatch = 0x20;
inline constexpr uint32_t kTypeFlagsMask = 0x001F0000;
// The flag of keyboard type 1 to 5, or 0 for any other.
uint32_t keyboard_type_flag(uint8_t keybd_type);

struct keyboard_version_info {
    static constexpr std::size_t kSize = 68;
    static constexpr std::size_t kMaxIds = 10;

    uint16_t info_size = kSize;
    uint16_t interface_version = 0x0110;
    uint16_t driver_version = 0;
    uint8_t driver_beta_version = 0;
    uint16_t bkgd_version = 0;
    uint8_t bkgd_beta_version = 0;
    uint16_t td_driver_version = 0;
    uint8_t td_driver_beta_version = 0;
    uint16_t base_driver_version = 0;
    uint8_t base_driver_beta_version = 0;
    int16_t num_kybds = 0;
    uint32_t flags = 0;
    std::array<uint32_t, kMaxIds> kbd_id_list{};

    [[nodiscard]] std::vector<uint8_t> encode() const;
    static std::optional<keyboard_version_info> decode(std::span<const uint8_t> bytes);
    friend bool operator==(const keyboard_version_info&, const keyboard_version_info&) = default;
};

} // namespace corvane::protocols::keyboard
