// The simulated keyboard driver, as a pure model: no sockets. One `KeyboardDriver` is one attached
// keyboard, served as a service of one of the four keyboard classes (driverapi/keyboard_driver_protocol.h
// declares the methods, selectors and messages). Its state: the device information it reports, the agent
// flags it took, the six programmable keys' behaviours, scroll speed and direction, the F-Lock state and
// the battery, and the messages waiting to be posted.
//
// Every call is checked for exactly its shape (kIOReturnBadArgument otherwise, counted as refused); an
// unknown method, a selector the method does not take (reading a set-only selector, setting a read-only
// one, any other number) or a battery state asked of a keyboard without a battery is kIOReturnUnsupported;
// a value out of its range is kIOReturnBadArgument. Methods 0 and 2 change the keyboard, so they are taken
// only from a peer the user gate lets (kIOReturnNotPrivileged otherwise). A refused call changes nothing.
// Faults (fault_plan.h, point KeyboardMethod, scoped by this keyboard's service and the setting's
// selector) fire after the shape check and before anything else.
//
// The control side plays the user: pressing a key queues its key-down and key-up messages (or, for a
// programmable key set to eject or middle click, does that in the driver and posts nothing); pressing
// F-Lock toggles the state and queues the on or off message. Setting F-Lock through method 2 posts
// nothing: the agent already knows.
#pragma once

#include "driverapi/keyboard_driver_protocol.h"
#include "platform/base/result.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit_host/service_driver.h"
#include "simdrivers/fault_plan.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers {

inline constexpr uint8_t kDefaultKeyboardType = 2;
inline constexpr uint16_t kDefaultKeyboardDriverVersion = 0x0180;
inline constexpr uint16_t kDefaultKeyboardHardwareVersion = 0x0100;
inline constexpr uint32_t kDefaultUnderstoodAgentFlags = driverapi::keyboard::kAgentPresent |
                                                         driverapi::keyboard::kAgentInfoMessages |
                                                         driverapi::keyboard::kAgentVerboseMessages;

// What a keyboard is when it is attached. `class_index` indexes kServiceClasses.
struct KeyboardDescription {
    std::size_t class_index = 0;
    uint32_t keyboard_id = 0;
    uint8_t keybd_type = kDefaultKeyboardType;
    uint16_t interface_version = driverapi::keyboard::kInterfaceVersion;
    uint16_t driver_version = kDefaultKeyboardDriverVersion;
    uint8_t driver_beta_version = 0;
    uint16_t hardware_version = kDefaultKeyboardHardwareVersion;
    uint8_t hardware_beta_version = 0;
    uint32_t flags = 0;
    // The agent flags the driver knows; method 0 answers the agent's flags masked by these.
    uint32_t understood_agent_flags = kDefaultUnderstoodAgentFlags;
    // No battery, or the state it reports (0 is low).
    std::optional<uint32_t> battery;
};

// Whether a uid may change the keyboard.
using KeyboardUserGate = std::function<bool(uid_t uid)>;

struct KeyboardMessage {
    uint32_t type = 0;
    uint64_t argument = 0;
};

enum class KeyStroke { DownAndUp, Down, Up };

struct KeyboardCounters {
    std::array<uint64_t, driverapi::keyboard::kMethodCount> method_calls = {};
    uint64_t other_method_calls = 0;
    uint64_t refused_calls = 0;       // bad shape or value, unsupported method or selector
    uint64_t not_permitted_calls = 0; // refused by the user gate
    uint64_t connections_opened = 0;
    uint64_t connections_open = 0;
    uint64_t messages_posted = 0; // queued for the subscribers
};

class KeyboardDriver {
public:
    // `faults` must outlive the driver. Without a gate every caller may change the keyboard.
    KeyboardDriver(const KeyboardDescription& description, FaultPlan& faults, KeyboardUserGate gate = {});

    // The service this keyboard is, for the faults scoped to it.
    void set_service_id(uint64_t service_id) { service_id_ = service_id; }
    [[nodiscard]] uint64_t service_id() const { return service_id_; }

    iokit::MethodResult external_method(const iokit_host::MethodCall& call);
    void connection_opened();
    void connection_closed();

    // The control side. `code` is the key's code; a programmable key's own code acts by its behaviour.
    // Returns what was done, one line per action.
    std::vector<std::string> press(uint8_t code, KeyStroke stroke);
    // Toggles F-Lock; the new state.
    bool toggle_flock();
    // No battery, or a battery whose state (selector 0x2005) is `state` (0 is low).
    void set_battery(std::optional<uint32_t> state);

    [[nodiscard]] bool has_messages() const { return !messages_.empty(); }
    std::vector<KeyboardMessage> take_messages();

    [[nodiscard]] const KeyboardDescription& description() const { return description_; }
    [[nodiscard]] std::string_view class_name() const;
    [[nodiscard]] driverapi::keyboard::keyboard_device_info device_info() const;
    [[nodiscard]] uint32_t agent_flags() const { return agent_flags_; }
    // Behaviours by key ID (kProgrammableKeys' order).
    [[nodiscard]] uint32_t key_behaviour(std::size_t key_id) const { return behaviours_.at(key_id); }
    [[nodiscard]] uint32_t scroll_speed() const { return scroll_speed_; }
    [[nodiscard]] uint32_t scroll_direction() const { return scroll_direction_; }
    [[nodiscard]] bool flock() const { return flock_; }
    [[nodiscard]] std::optional<uint32_t> battery_state() const { return battery_state_; }
    [[nodiscard]] const KeyboardCounters& counters() const { return counters_; }
    // The state as readable lines, each starting with "keyboard ".
    void describe(std::vector<std::string>& lines) const;

private:
    iokit::MethodResult set_agent_flags(uint64_t flags);
    iokit::MethodResult set_keyboard_info(const driverapi::keyboard::keyboard_setting& setting);
    iokit::MethodResult get_keyboard_info(const driverapi::keyboard::keyboard_setting& setting);
    iokit::MethodResult refuse(iokit::IOReturn code);
    void queue(uint32_t message_type);

    KeyboardDescription description_;
    FaultPlan& faults_;
    KeyboardUserGate gate_;
    uint64_t service_id_ = 0;
    uint32_t agent_flags_ = 0;
    std::array<uint32_t, driverapi::keyboard::kProgrammableKeys.size()> behaviours_ = {};
    uint32_t scroll_speed_ = driverapi::keyboard::kMinScrollSpeed;
    uint32_t scroll_direction_ = 0;
    bool flock_ = true;
    std::optional<uint32_t> battery_state_;
    std::vector<KeyboardMessage> messages_;
    std::vector<std::string> last_actions_;
    KeyboardCounters counters_;
};

// The key ID of the programmable key whose behaviour `selector` sets, or nothing.
std::optional<std::size_t> programmable_key_for_selector(uint32_t selector);
// The key ID of the programmable key with this code, or nothing.
std::optional<std::size_t> programmable_key_for_code(uint8_t code);
// "report code 22", "eject", "middle click".
std::string behaviour_text(uint32_t behaviour);

} // namespace corvane::simdrivers
