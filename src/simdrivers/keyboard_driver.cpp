/*
 * Models one keyboard's service in memory: method calls from clients and control-side key presses
 * both change one set of state. external_method checks a call's exact shape, decodes a setting if
 * the method takes one, consults the fault plan, applies the user gate to the changing methods,
 * and only then dispatches to the setter or getter. Every refusal goes through refuse, so the
 * counters stay in step with the answers. press and toggle_flock queue messages that take_messages
 * later drains, and they record their latest actions for describe.
 */
#include "simdrivers/keyboard_driver.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace corvane::simdrivers {

namespace kbd = driverapi::keyboard;

using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNotPrivileged;
using iokit::kIOReturnSuccess;
using iokit::kIOReturnUnsupported;
using iokit::MethodResult;

namespace {

// A width of 0 adds no padding; hex(0x22, 4) gives "0x0022". The 32-byte buffer holds "0x" plus
// all 16 digits of any 64-bit value.
std::string hex(uint64_t value, int digits = 0) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
    return text;
}

// A successful setting call answers with no scalars and a serialized keyboard_setting that echoes
// the selector and the value it took.
MethodResult setting_answer(uint32_t selector, uint32_t value) {
    base::ByteWriter writer;
    kbd::keyboard_setting{selector, value}.write_to(writer);
    return MethodResult{kIOReturnSuccess, {}, std::move(writer).take()};
}

// The sizes must match exactly in both directions, so an output buffer that is too large is
// refused just like one that is too small.
bool is_structure_call(const iokit_host::MethodCall& call, std::size_t input_bytes, uint32_t output_bytes) {
    return call.scalars.empty() && call.scalar_output_count == 0 && call.structure.size() == input_bytes &&
           call.structure_output_capacity == output_bytes;
}

} // namespace

// The index returned is the key ID that behaviours_ is indexed by. The scan is linear, and the
// first matching entry wins.
std::optional<std::size_t> programmable_key_for_selector(uint32_t selector) {
    for (std::size_t key = 0; key < kbd::kProgrammableKeys.size(); ++key) {
        if (kbd::kProgrammableKeys[key].selector == selector)
            return key;
    }
    return std::nullopt;
}

// press uses this to decide whether a code is programmable. Codes that match no entry are reported
// unchanged.
std::optional<std::size_t> programmable_key_for_code(uint8_t code) {
    for (std::size_t key = 0; key < kbd::kProgrammableKeys.size(); ++key) {
        if (kbd::kProgrammableKeys[key].code == code)
            return key;
    }
    return std::nullopt;
}

// reported_key_code is tried first, so any behaviour that reports a code is shown by that code.
// Any other value that is neither eject nor middle click reads as "unknown".
std::string behaviour_text(uint32_t behaviour) {
    if (auto code = kbd::reported_key_code(behaviour))
        return "report code " + std::to_string(*code);
    if (behaviour == kbd::kBehaviourEject)
        return "eject";
    if (behaviour == kbd::kBehaviourMiddleClick)
        return "middle click";
    return "unknown";
}

// battery_state_ starts from the description, and only set_battery replaces it later.
KeyboardDriver::KeyboardDriver(const KeyboardDescription& description, FaultPlan& faults,
                               KeyboardUserGate gate)
    : description_(description), faults_(faults), gate_(std::move(gate)),
      battery_state_(description.battery) {
    // Until an agent says otherwise, every programmable key reports itself.
    for (std::size_t key = 0; key < behaviours_.size(); ++key)
        behaviours_[key] = kbd::report_key_behaviour(kbd::kProgrammableKeys[key].code);
}

// at throws std::out_of_range if class_index lies beyond kServiceClasses.
std::string_view KeyboardDriver::class_name() const {
    return kbd::kServiceClasses.at(description_.class_index).name;
}

// Rebuilt from description_ on every call, so the reported information never changes after
// construction.
kbd::keyboard_device_info KeyboardDriver::device_info() const {
    kbd::keyboard_device_info info;
    info.interface_version = description_.interface_version;
    info.driver_version = description_.driver_version;
    info.driver_beta_version = description_.driver_beta_version;
    info.hardware_version = description_.hardware_version;
    info.hardware_beta_version = description_.hardware_beta_version;
    info.keybd_type = description_.keybd_type;
    info.flags = description_.flags;
    info.keyboardID = description_.keyboard_id;
    return info;
}

// Only kIOReturnNotPrivileged is counted apart. Bad arguments and unsupported methods or selectors
// all count as refused. The answer carries no scalars and no structure.
MethodResult KeyboardDriver::refuse(iokit::IOReturn code) {
    if (code == kIOReturnNotPrivileged)
        ++counters_.not_permitted_calls;
    else
        ++counters_.refused_calls;
    return MethodResult{code, {}, {}};
}

MethodResult KeyboardDriver::external_method(const iokit_host::MethodCall& call) {
    // Out-of-table selectors are counted before any indexing. This keeps method_calls, which is
    // sized kMethodCount, in range on the next step.
    if (call.selector >= kbd::kMethodCount) {
        ++counters_.other_method_calls;
        return refuse(kIOReturnUnsupported);
    }
    // This is counted even when the call is later refused or faulted.
    ++counters_.method_calls[call.selector];

    bool shaped = false;
    switch (call.selector) {
    // The one 64-bit scalar in becomes the one scalar out, the masked flags.
    case kbd::kMethodSetAgentFlags:
        shaped = call.scalars.size() == 1 && call.scalar_output_count == 1 && call.structure.empty() &&
                 call.structure_output_capacity == 0;
        break;
    case kbd::kMethodGetDeviceInfo:
        shaped = is_structure_call(call, 0, kbd::keyboard_device_info::kSize);
        break;
    // Both setting methods take one keyboard_setting and return one.
    default:
        shaped = is_structure_call(call, kbd::keyboard_setting::kSize, kbd::keyboard_setting::kSize);
        break;
    }
    if (!shaped)
        return refuse(kIOReturnBadArgument);

    std::optional<kbd::keyboard_setting> setting;
    FaultScope site{service_id_, std::nullopt};
    // The shape check has already fixed the structure at exactly one setting. Setting site.setting
    // lets a fault plan target a single selector; for the other methods it stays empty.
    if (call.selector == kbd::kMethodSetKeyboardInfo || call.selector == kbd::kMethodGetKeyboardInfo) {
        base::ByteReader reader(call.structure);
        setting = kbd::keyboard_setting::read_from(reader);
        site.setting = setting->selector;
    }
    // A fault answers before the gate is consulted and before any state changes. SetAgentFlags
    // still gets the one scalar its caller expects, taken from the fault.
    if (auto fault = faults_.on_call(FaultPoint::KeyboardMethod, call.selector, site)) {
        MethodResult result{fault->code, {}, {}};
        if (call.selector == kbd::kMethodSetAgentFlags)
            result.scalars.push_back(fault->output);
        return result;
    }

    const bool changes =
        call.selector == kbd::kMethodSetAgentFlags || call.selector == kbd::kMethodSetKeyboardInfo;
    // Only the two changing methods consult the gate, and a driver built without a gate lets every
    // peer through.
    if (changes && gate_ && !gate_(call.peer.uid))
        return refuse(kIOReturnNotPrivileged);

    switch (call.selector) {
    case kbd::kMethodSetAgentFlags:
        return set_agent_flags(call.scalars[0]);
    case kbd::kMethodGetDeviceInfo: {
        base::ByteWriter writer;
        device_info().write_to(writer);
        return MethodResult{kIOReturnSuccess, {}, std::move(writer).take()};
    }
    case kbd::kMethodSetKeyboardInfo:
        return set_keyboard_info(*setting);
    default:
        // setting was decoded earlier for the get-setting method, which is the case that reaches
        // here.
        return get_keyboard_info(*setting);
    }
}

MethodResult KeyboardDriver::set_agent_flags(uint64_t flags) {
    // A scalar above 32 bits is refused rather than truncated.
    if (flags > UINT32_MAX)
        return refuse(kIOReturnBadArgument);
    // With understood flags 0x7, an agent asking for 0xFF stores and receives 0x7.
    agent_flags_ = static_cast<uint32_t>(flags) & description_.understood_agent_flags;
    return MethodResult{kIOReturnSuccess, {agent_flags_}, {}};
}

MethodResult KeyboardDriver::set_keyboard_info(const kbd::keyboard_setting& setting) {
    const uint32_t value = setting.value;
    // Programmable-key selectors are tried before the fixed ones, and their values must pass
    // valid_behaviour.
    if (auto key = programmable_key_for_selector(setting.selector)) {
        if (!kbd::valid_behaviour(value))
            return refuse(kIOReturnBadArgument);
        behaviours_[*key] = value;
        return setting_answer(setting.selector, value);
    }
    switch (setting.selector) {
    case kbd::kSelectorScrollSpeed:
        // Both bounds are inclusive.
        if (value < kbd::kMinScrollSpeed || value > kbd::kMaxScrollSpeed)
            return refuse(kIOReturnBadArgument);
        scroll_speed_ = value;
        return setting_answer(setting.selector, value);
    case kbd::kSelectorScrollDirection:
        if (value > 1)
            return refuse(kIOReturnBadArgument);
        scroll_direction_ = value;
        return setting_answer(setting.selector, value);
    case kbd::kSelectorFLock:
        if (value > 1)
            return refuse(kIOReturnBadArgument);
        // Unlike toggle_flock, this queues no message.
        flock_ = value == 1;
        return setting_answer(setting.selector, value);
    default:
        // The battery selectors are read-only; any other number is not a keyboard setting.
        return refuse(kIOReturnUnsupported);
    }
}

MethodResult KeyboardDriver::get_keyboard_info(const kbd::keyboard_setting& setting) {
    // A read carries its selector in a setting whose value must be zero.
    if (setting.value != 0)
        return refuse(kIOReturnBadArgument);
    switch (setting.selector) {
    case kbd::kSelectorHasBattery:
        // This answers 1 or 0 depending on whether any battery state is set.
        return setting_answer(setting.selector, battery_state_ ? 1 : 0);
    case kbd::kSelectorBatteryState:
        if (!battery_state_)
            return refuse(kIOReturnUnsupported);
        return setting_answer(setting.selector, *battery_state_);
    default:
        // Programmable-key and other writable selectors cannot be read this way.
        return refuse(kIOReturnUnsupported);
    }
}

void KeyboardDriver::connection_opened() {
    ++counters_.connections_opened;
    ++counters_.connections_open;
}

void KeyboardDriver::connection_closed() {
    // The guard keeps an unmatched close from wrapping the unsigned count.
    if (counters_.connections_open > 0)
        --counters_.connections_open;
}

void KeyboardDriver::queue(uint32_t message_type) {
    // The argument is always 0 here; the type carries the whole message.
    messages_.push_back(KeyboardMessage{message_type, 0});
    ++counters_.messages_posted;
}

std::vector<std::string> KeyboardDriver::press(uint8_t code, KeyStroke stroke) {
    std::vector<std::string> done;
    // DownAndUp sets both flags; Down and Up each set one.
    const bool down = stroke != KeyStroke::Up;
    const bool up = stroke != KeyStroke::Down;
    uint8_t reported = code;
    if (auto key = programmable_key_for_code(code)) {
        const uint32_t behaviour = behaviours_[*key];
        const std::string key_name(kbd::kProgrammableKeys[*key].tag);
        auto reports = kbd::reported_key_code(behaviour);
        // A behaviour that reports a code substitutes that code below; any other behaviour is
        // carried out here and queues nothing.
        if (!reports) {
            // The driver carries these out itself; the agent hears nothing.
            const std::string action =
                behaviour == kbd::kBehaviourEject ? "ejected" : "clicked the middle button";
            // DownAndUp and Down record the action, while an Up-only stroke records a release.
            if (down)
                done.push_back(action + " (key " + key_name + ", behaviour " + hex(behaviour, 4) + ")");
            else
                done.push_back("released key " + key_name + " (behaviour " + hex(behaviour, 4) + ")");
            // last_actions_ is replaced, not appended to.
            last_actions_ = done;
            return done;
        }
        reported = *reports;
    }
    // For DownAndUp the key-down message is queued before the key-up message.
    if (down) {
        queue(kbd::keyboard_message(kbd::kCommandKeyDown, reported));
        done.push_back("posted key down " + std::to_string(reported) + " (" +
                       hex(kbd::keyboard_message(kbd::kCommandKeyDown, reported)) + ")");
    }
    if (up) {
        queue(kbd::keyboard_message(kbd::kCommandKeyUp, reported));
        done.push_back("posted key up " + std::to_string(reported) + " (" +
                       hex(kbd::keyboard_message(kbd::kCommandKeyUp, reported)) + ")");
    }
    last_actions_ = done;
    return done;
}

bool KeyboardDriver::toggle_flock() {
    // flock_ starts true, so the first toggle queues the off message.
    flock_ = !flock_;
    queue(flock_ ? kbd::kMessageFLockOn : kbd::kMessageFLockOff);
    last_actions_ = {std::string("posted F-Lock ") + (flock_ ? "on (" : "off (") +
                     hex(flock_ ? kbd::kMessageFLockOn : kbd::kMessageFLockOff) + ")"};
    return flock_;
}

void KeyboardDriver::set_battery(std::optional<uint32_t> state) {
    // No message is posted; only later battery reads through get_keyboard_info see the change.
    battery_state_ = state;
}

std::vector<KeyboardMessage> KeyboardDriver::take_messages() {
    // The queue is left empty, so each message is handed out once.
    return std::exchange(messages_, {});
}

// Appends to lines without clearing them.
void KeyboardDriver::describe(std::vector<std::string>& lines) const {
    const kbd::keyboard_device_info info = device_info();
    lines.push_back("keyboard: class " + std::string(class_name()) + ", keyboard ID " +
                    std::to_string(info.keyboardID) + ", type " + std::to_string(info.keybd_type));
    lines.push_back("keyboard: device info: interface " + hex(info.interface_version, 4) + ", driver " +
                    hex(info.driver_version, 4) + " beta " + std::to_string(info.driver_beta_version) +
                    ", hardware " + hex(info.hardware_version, 4) + " beta " +
                    std::to_string(info.hardware_beta_version) + ", flags " + hex(info.flags));
    lines.push_back("keyboard: agent flags " + hex(agent_flags_) + " (understands " +
                    hex(description_.understood_agent_flags) + ")");
    for (std::size_t key = 0; key < behaviours_.size(); ++key) {
        const kbd::ProgrammableKey& programmable = kbd::kProgrammableKeys[key];
        lines.push_back("keyboard: selector " + hex(programmable.selector, 4) + " key " +
                        std::string(programmable.tag) + " (code " + std::to_string(programmable.code) +
                        ") = " + hex(behaviours_[key], 4) + " " + behaviour_text(behaviours_[key]));
    }
    lines.push_back("keyboard: scroll speed " + std::to_string(scroll_speed_) + ", scroll direction " +
                    std::to_string(scroll_direction_) + ", F-Lock " + (flock_ ? "on" : "off"));
    // A battery state of 0 is marked low.
    lines.push_back("keyboard: battery " + (battery_state_ ? "state " + std::to_string(*battery_state_) +
                                                                 (*battery_state_ == 0 ? " (low)" : "")
                                                           : std::string("none")));
    const auto& calls = counters_.method_calls;
    // This reads the first four method counters by position.
    lines.push_back("keyboard: calls method 0: " + std::to_string(calls[0]) +
                    ", method 1: " + std::to_string(calls[1]) + ", method 2: " + std::to_string(calls[2]) +
                    ", method 3: " + std::to_string(calls[3]) +
                    ", other methods: " + std::to_string(counters_.other_method_calls));
    lines.push_back("keyboard: refused calls " + std::to_string(counters_.refused_calls) +
                    ", not permitted " + std::to_string(counters_.not_permitted_calls) +
                    ", connections opened " + std::to_string(counters_.connections_opened) + ", open " +
                    std::to_string(counters_.connections_open) + ", messages queued " +
                    std::to_string(counters_.messages_posted));
    // These are the lines from the latest press or F-Lock toggle.
    for (const std::string& action : last_actions_)
        lines.push_back("keyboard: last action: " + action);
}

} // namespace corvane::simdrivers
