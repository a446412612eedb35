// What the keyboard drivers answer and post, declared once for the keyboard agent that calls them and the
// simulated drivers that play them: the service classes, the user-client methods and their records, the
// setting selectors with their values, the programmable keys, and the general-interest message words.
//
// Every keyboard is a service of one of the four classes below. A client opens a user client of type 0
// and calls:
//   0  set agent flags:  one scalar in (the agent flags), one scalar out (the flags the driver took)
//   1  device info:      no input, exactly 20 structure bytes out (`keyboard_device_info`)
//   2  set one setting:  exactly 8 structure bytes in (`keyboard_setting`: selector, value), 8 out (the
//                        selector and the value now in effect)
//   3  read one value:   exactly 8 structure bytes in (selector, 0), 8 out (selector, value)
// No other inputs or outputs; records are packed in host byte order.
#pragma once

#include "platform/base/packed.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::driverapi::keyboard {

// The kind of a service, as the agent records versions and interface mismatches by it.
enum class ServiceKind : uint8_t { KeyboardDriver = 0, MouseDriverNub = 1, BaseDriver = 2 };

struct ServiceClass {
    std::string_view name;
    ServiceKind kind;
};

// In the order the agent watches them.
inline constexpr std::array<ServiceClass, 4> kServiceClasses = {{
    {"com_corvane_keyboard_driver", ServiceKind::KeyboardDriver},
    {"com_corvane_trackdeck_driver_CTDKeyboardNub", ServiceKind::MouseDriverNub},
    {"com_corvane_keyboard_base_driver_CVGHIDKeyboardNub", ServiceKind::BaseDriver},
    {"com_corvane_keyboard_base_driver_CVGOldHIDKeyboardNub", ServiceKind::BaseDriver},
}};

inline constexpr uint32_t kUserClientType = 0;
// The only interface version an agent of this suite accepts.
inline constexpr uint16_t kInterfaceVersion = 0x0110;

enum Method : uint32_t {
    kMethodSetAgentFlags = 0,
    kMethodGetDeviceInfo = 1,
    kMethodSetKeyboardInfo = 2,
    kMethodGetKeyboardInfo = 3,
};
inline constexpr uint32_t kMethodCount = 4;

// Agent flags (method 0).
enum AgentFlag : uint32_t {
    kAgentPresent = 0x1,
    kAgentInfoMessages = 0x2,    // the agent's message level is above 99
    kAgentVerboseMessages = 0x4, // above 9999
};

// Setting selectors (methods 2 and 3).
enum Selector : uint32_t {
    kSelectorScrollSpeed = 0x2001,     // set: 1 to 5
    kSelectorScrollDirection = 0x2002, // set: 0 or 1
    kSelectorFLock = 0x2003,           // set: 0 or 1
    kSelectorHasBattery = 0x2004,      // read: non-zero when the keyboard reports a battery
    kSelectorBatteryState = 0x2005,    // read: 0 means low
    kSelectorKeyBehaviourFirst = 0x2100,
    kSelectorKeyBehaviourLast = 0x2105, // set: a behaviour value below
};

inline constexpr uint32_t kMinScrollSpeed = 1;
inline constexpr uint32_t kMaxScrollSpeed = 5;

// Behaviour values of a programmable key: report a key code to the agent, or act in the driver.
inline constexpr uint32_t kBehaviourReportKey = 0x0300; // + the key code (0 to 255)
inline constexpr uint32_t kBehaviourEject = 0x0112;
inline constexpr uint32_t kBehaviourMiddleClick = 0x07F0;

constexpr uint32_t report_key_behaviour(uint8_t code) {
    return kBehaviourReportKey + code;
}

// The code a behaviour value reports, or nothing for a behaviour the driver carries out.
constexpr std::optional<uint8_t> reported_key_code(uint32_t behaviour) {
    if (behaviour < kBehaviourReportKey || behaviour > kBehaviourReportKey + 0xFF)
        return std::nullopt;
    return static_cast<uint8_t>(behaviour - kBehaviourReportKey);
}

constexpr bool valid_behaviour(uint32_t behaviour) {
    return reported_key_code(behaviour).has_value() || behaviour == kBehaviourEject ||
           behaviour == kBehaviourMiddleClick;
}

// The six programmable keys, by key ID: the tag of their preference keys, the code the driver reports for
// them, and the selector of their behaviour.
struct ProgrammableKey {
    std::string_view tag;
    uint8_t code;
    uint32_t selector;
};

inline constexpr std::array<ProgrammableKey, 6> kProgrammableKeys = {{
    {"PF1", 22, 0x2101},
    {"PF2", 16, 0x2102},
    {"Search", 12, 0x2105},
    {"PBPF1", 69, 0x2103},
    {"PBPF2", 70, 0x2104},
    {"Scroll", 68, 0x2100},
}};

// General-interest message words: bits 31-26 the system field, bits 25-14 the keyboard drivers'
// subsystem, bits 13-8 the command, bits 7-0 the key code. The word of a service going away is
// iokit::kIOMessageServiceIsTerminated.
inline constexpr uint32_t kMessageSystemField = 0x3E;
inline constexpr uint32_t kMessageSubsystem = 0x523;
inline constexpr uint32_t kMessageBase = (kMessageSystemField << 26) | (kMessageSubsystem << 14);
static_assert(kMessageBase == 0xF948C000);

enum MessageCommand : uint32_t {
    kCommandKeyUp = 0,
    kCommandKeyDown = 1,
    kCommandFLockOn = 5,
    kCommandFLockOff = 6,
};
inline constexpr uint32_t kMaxMessageCommand = 0x3F;

constexpr uint32_t keyboard_message(uint32_t command, uint8_t code) {
    return kMessageBase + 256 * command + code;
}

inline constexpr uint32_t kMessageFLockOn = keyboard_message(kCommandFLockOn, 0);
inline constexpr uint32_t kMessageFLockOff = keyboard_message(kCommandFLockOff, 0);
static_assert(kMessageFLockOn == 0xF948C500 && kMessageFLockOff == 0xF948C600);

struct KeyMessage {
    uint32_t command = 0;
    uint8_t code = 0;
    friend bool operator==(const KeyMessage&, const KeyMessage&) = default;
};

// The command and code of a keyboard driver's message word, or nothing for any other word.
constexpr std::optional<KeyMessage> decode_key_message(uint32_t message_type) {
    if (message_type < 0xF8000000u || message_type > 0xFBFFFFFFu ||
        ((message_type >> 14) & 0xFFF) != kMessageSubsystem)
        return std::nullopt;
    return KeyMessage{(message_type >> 8) & kMaxMessageCommand, static_cast<uint8_t>(message_type & 0xFF)};
}

// Method 1's answer.
struct keyboard_device_info {
    static constexpr std::size_t kSize = 20;

    uint16_t info_size = kSize;
    uint16_t interface_version = 0;
    uint16_t driver_version = 0;
    uint8_t driver_beta_version = 0;
    uint8_t padding_7 = 0;
    uint16_t hardware_version = 0;
    uint8_t hardware_beta_version = 0;
    uint8_t keybd_type = 0;
    uint32_t flags = 0;
    uint32_t keyboardID = 0;

    void write_to(base::ByteWriter& writer) const;
    static keyboard_device_info read_from(base::ByteReader& reader);
    friend bool operator==(const keyboard_device_info&, const keyboard_device_info&) = default;
};

CORVANE_ASSERT_BYTES((base::packed_size_v<uint16_t, uint16_t, uint16_t, uint8_t, uint8_t, uint16_t, uint8_t,
                                          uint8_t, uint32_t, uint32_t>),
                     keyboard_device_info::kSize);

// The input and output of methods 2 and 3.
struct keyboard_setting {
    static constexpr std::size_t kSize = 8;

    uint32_t selector = 0;
    uint32_t value = 0;

    void write_to(base::ByteWriter& writer) const;
    static keyboard_setting read_from(base::ByteReader& reader);
    friend bool operator==(const keyboard_setting&, const keyboard_setting&) = default;
};

CORVANE_ASSERT_BYTES((base::packed_size_v<uint32_t, uint32_t>), keyboard_setting::kSize);

} // namespace corvane::driverapi::keyboard
