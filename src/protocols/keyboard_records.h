// The keyboard drivers' protocol as the keyboard agent and the drivers both speak it: the service classes,
// the user-client methods and selectors, the message words, and the two records (`keyboard_device_info`,
// 20 bytes, read from a service; `keyboard_version_info`, 68 bytes, the agent's own, also carried in the
// 'kdkx' Apple events). Records are packed, host byte order, each field aligned to its width.
//
// Decoding a record of the wrong size fails (nothing); no callbacks, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::protocols::keyboard {

// The interface version both sides must have.
inline constexpr uint16_t kInterfaceVersion = 0x0110;

// Which driver a service belongs to.
enum class ServiceKind : uint8_t { KeyboardDriver = 0, MouseDriverNub = 1, BaseDriver = 2 };

struct ServiceClass {
    std::string_view name;
    ServiceKind kind;
};
// In the order the agent watches them.
inline constexpr std::array<ServiceClass, 4> kServiceClasses{{
    {"com_corvane_keyboard_driver", ServiceKind::KeyboardDriver},
    {"com_corvane_trackdeck_driver_CTDKeyboardNub", ServiceKind::MouseDriverNub},
    {"com_corvane_keyboard_base_driver_CVGHIDKeyboardNub", ServiceKind::BaseDriver},
    {"com_corvane_keyboard_base_driver_CVGOldHIDKeyboardNub", ServiceKind::BaseDriver},
}};

// The user client every call opens.
inline constexpr uint32_t kConnectionType = 0;

// Methods.
inline constexpr uint32_t kMethodSetAgentFlags = 0;   // scalar in: agent flags; scalar out: flags
inline constexpr uint32_t kMethodGetDeviceInfo = 1;   // structure out: keyboard_device_info
inline constexpr uint32_t kMethodSetKeyboardInfo = 2; // structure in/out: u32 selector, u32 value
inline constexpr uint32_t kMethodGetKeyboardInfo = 3; // structure in: selector, 0; out: selector, value
inline constexpr std::size_t kSelectorRecordSize = 8;

// Selectors.
inline constexpr uint32_t kSelectorScrollSpeed = 0x2001;
inline constexpr uint32_t kSelectorScrollDirection = 0x2002;
inline constexpr uint32_t kSelectorFLock = 0x2003;
inline constexpr uint32_t kSelectorHasBattery = 0x2004;
inline constexpr uint32_t kSelectorBatteryState = 0x2005;
inline constexpr uint32_t kSelectorFirstKeyBehaviour = 0x2100; // 0x2100 to 0x2105
inline constexpr uint32_t kSelectorLastKeyBehaviour = 0x2105;

// Behaviour values of a programmable key.
inline constexpr uint32_t kBehaviourReportKey = 0x0300; // plus the key code
inline constexpr uint32_t kBehaviourEject = 0x0112;
inline constexpr uint32_t kBehaviourMiddleClick = 0x07F0;

// Agent flags.
inline constexpr uint32_t kAgentPresent = 0x1;
inline constexpr uint32_t kAgentInfoMessages = 0x2;
inline constexpr uint32_t kAgentVerboseMessages = 0x4;

// Messages: 0xF948C000 + 256 * command + key code.
inline constexpr uint32_t kKeyMessageBase = 0xF948C000;
inline constexpr uint32_t kCommandKeyUp = 0;
inline constexpr uint32_t kCommandKeyDown = 1;
inline constexpr uint32_t kFLockOnMessage = 0xF948C500;
inline constexpr uint32_t kFLockOffMessage = 0xF948C600;

constexpr uint32_t key_message(uint32_t command, uint8_t code) {
    return kKeyMessageBase + 256 * command + code;
}

// A key message: the type lies in 0xF8000000..0xFBFFFFFF with bits 14 to 25 equal to 0x523.
struct KeyMessage {
    uint32_t command = 0; // bits 8 to 13
    uint8_t code = 0;     // the low byte
};
std::optional<KeyMessage> decode_key_message(uint32_t message_type);

// Types a service reports in `keybd_type`, 1 to 5, and the version-record flags they set.
inline constexpr uint32_t kDriverVersionRecorded = 0x1;
inline constexpr uint32_t kTDDriverVersionRecorded = 0x2;
inline constexpr uint32_t kDriverVersionMismatch = 0x4;
inline constexpr uint32_t kTDDriverVersionMismatch = 0x8;
inline constexpr uint32_t kBaseDriverVersionRecorded = 0x10;
inline constexpr uint32_t kBaseDriverVersionMismatch = 0x20;
inline constexpr uint32_t kTypeFlagsMask = 0x001F0000;
// The flag of keyboard type 1 to 5, or 0 for any other.
uint32_t keyboard_type_flag(uint8_t keybd_type);

struct keyboard_device_info {
    static constexpr std::size_t kSize = 20;

    uint16_t info_size = kSize;
    uint16_t interface_version = 0;
    uint16_t driver_version = 0;
    uint8_t driver_beta_version = 0;
    uint16_t hardware_version = 0;
    uint8_t hardware_beta_version = 0;
    uint8_t keybd_type = 0;
    uint32_t flags = 0;
    uint32_t keyboardID = 0;

    [[nodiscard]] std::vector<uint8_t> encode() const;
    static std::optional<keyboard_device_info> decode(std::span<const uint8_t> bytes);
    friend bool operator==(const keyboard_device_info&, const keyboard_device_info&) = default;
};

struct keyboard_version_info {
    static constexpr std::size_t kSize = 68;
    static constexpr std::size_t kMaxIds = 10;

    uint16_t info_size = kSize;
    uint16_t interface_version = kInterfaceVersion;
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
