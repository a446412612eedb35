// The keyboard driver model, called directly: the shapes and values it takes, what a refusal leaves, the
// messages a key press posts, and the faults scoped to a service or a setting.
#include "simdrivers/keyboard_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::simdrivers {
namespace {

namespace kbd = driverapi::keyboard;
using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNotPrivileged;
using iokit::kIOReturnSuccess;
using iokit::kIOReturnUnsupported;
using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

constexpr uid_t kSeatUser = 1000;
constexpr uid_t kOtherUser = 1001;

struct Call {
    uint32_t method = 0;
    std::vector<uint64_t> scalars;
    Bytes structure;
    uint32_t scalar_outputs = 0;
    uint32_t structure_capacity = 0;
    uid_t uid = kSeatUser;
};

Bytes setting_bytes(uint32_t selector, uint32_t value) {
    base::ByteWriter writer;
    kbd::keyboard_setting{selector, value}.write_to(writer);
    return std::move(writer).take();
}

Call set(uint32_t selector, uint32_t value) {
    return Call{kbd::kMethodSetKeyboardInfo, {}, setting_bytes(selector, value), 0, 8};
}

Call get(uint32_t selector, uint32_t second = 0) {
    return Call{kbd::kMethodGetKeyboardInfo, {}, setting_bytes(selector, second), 0, 8};
}

Call agent_flags(uint64_t flags) {
    return Call{kbd::kMethodSetAgentFlags, {flags}, {}, 1, 0};
}

Call device_info() {
    return Call{kbd::kMethodGetDeviceInfo, {}, {}, 0, 20};
}

Call as(Call call, uid_t uid) {
    call.uid = uid;
    return call;
}

// Everything a call may change, to compare before and after a refusal.
struct Snapshot {
    uint32_t agent_flags;
    std::vector<uint32_t> behaviours;
    uint32_t scroll_speed;
    uint32_t scroll_direction;
    bool flock;
    std::optional<uint32_t> battery;
    bool messages;

    explicit Snapshot(const KeyboardDriver& keyboard)
        : agent_flags(keyboard.agent_flags()), scroll_speed(keyboard.scroll_speed()),
          scroll_direction(keyboard.scroll_direction()), flock(keyboard.flock()),
          battery(keyboard.battery_state()), messages(keyboard.has_messages()) {
        for (std::size_t key = 0; key < kbd::kProgrammableKeys.size(); ++key)
            behaviours.push_back(keyboard.key_behaviour(key));
    }
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

KeyboardDescription keyboard_200() {
    KeyboardDescription description;
    description.keyboard_id = 200;
    description.battery = 1;
    return description;
}

class KeyboardModelTest : public ::testing::Test {
protected:
    iokit::MethodResult call(const Call& request) {
        iokit_host::MethodCall method;
        method.selector = request.method;
        method.scalars = request.scalars;
        method.structure = request.structure;
        method.scalar_output_count = request.scalar_outputs;
        method.structure_output_capacity = request.structure_capacity;
        method.peer.uid = request.uid;
        return keyboard.external_method(method);
    }

    std::vector<uint32_t> message_types() {
        std::vector<uint32_t> types;
        for (const KeyboardMessage& message : keyboard.take_messages())
            types.push_back(message.type);
        return types;
    }

    FaultPlan faults;
    KeyboardDriver keyboard{keyboard_200(), faults, [](uid_t uid) { return uid == 0 || uid == kSeatUser; }};
};

TEST_F(KeyboardModelTest, EveryRefusalHasItsCodeAndChangesNothing) {
    struct Case {
        const char* what;
        Call call;
        iokit::IOReturn code;
    };
    const Case cases[] = {
        {"method 4", Call{4, {}, {}, 0, 0}, kIOReturnUnsupported},
        {"flags without a scalar", Call{0, {}, {}, 1, 0}, kIOReturnBadArgument},
        {"flags with two scalars", Call{0, {1, 2}, {}, 1, 0}, kIOReturnBadArgument},
        {"flags without an output", Call{0, {1}, {}, 0, 0}, kIOReturnBadArgument},
        {"flags with a structure", Call{0, {1}, Bytes(8), 1, 0}, kIOReturnBadArgument},
        {"flags past 32 bits", agent_flags(0x100000001), kIOReturnBadArgument},
        {"flags from a user off the seat", as(agent_flags(1), kOtherUser), kIOReturnNotPrivileged},
        {"device info into 19 bytes", Call{1, {}, {}, 0, 19}, kIOReturnBadArgument},
        {"device info into 21 bytes", Call{1, {}, {}, 0, 21}, kIOReturnBadArgument},
        {"device info with an input", Call{1, {}, Bytes(8), 0, 20}, kIOReturnBadArgument},
        {"device info with a scalar output", Call{1, {}, {}, 1, 20}, kIOReturnBadArgument},
        {"a setting of 7 bytes", Call{2, {}, Bytes(7), 0, 8}, kIOReturnBadArgument},
        {"a setting of 9 bytes", Call{2, {}, Bytes(9), 0, 8}, kIOReturnBadArgument},
        {"a setting answered into 4 bytes", Call{2, {}, setting_bytes(0x2001, 2), 0, 4},
         kIOReturnBadArgument},
        {"a setting with a scalar", Call{2, {1}, setting_bytes(0x2001, 2), 0, 8}, kIOReturnBadArgument},
        {"behaviour 0x0400", set(0x2101, 0x0400), kIOReturnBadArgument},
        {"behaviour 0x02FF", set(0x2100, 0x02FF), kIOReturnBadArgument},
        {"behaviour 0x0113", set(0x2105, 0x0113), kIOReturnBadArgument},
        {"scroll speed 0", set(0x2001, 0), kIOReturnBadArgument},
        {"scroll speed 6", set(0x2001, 6), kIOReturnBadArgument},
        {"scroll direction 2", set(0x2002, 2), kIOReturnBadArgument},
        {"F-Lock 2", set(0x2003, 2), kIOReturnBadArgument},
        {"setting the battery", set(0x2004, 0), kIOReturnUnsupported},
        {"setting the battery state", set(0x2005, 0), kIOReturnUnsupported},
        {"setting selector 0x2106", set(0x2106, 0x0300), kIOReturnUnsupported},
        {"setting selector 0x2000", set(0x2000, 1), kIOReturnUnsupported},
        {"a setting from a user off the seat", as(set(0x2001, 3), kOtherUser), kIOReturnNotPrivileged},
        {"a read whose second word is not 0", get(0x2004, 1), kIOReturnBadArgument},
        {"a read answered into 9 bytes", Call{3, {}, setting_bytes(0x2004, 0), 0, 9}, kIOReturnBadArgument},
        {"reading the scroll speed", get(0x2001), kIOReturnUnsupported},
        {"reading a behaviour", get(0x2100), kIOReturnUnsupported},
        {"reading selector 0x2006", get(0x2006), kIOReturnUnsupported},
    };
    uint64_t refused = 0;
    for (const Case& test : cases) {
        const Snapshot before(keyboard);
        const auto result = call(test.call);
        EXPECT_EQ(result.code, test.code) << test.what;
        EXPECT_TRUE(result.scalars.empty() && result.structure.empty()) << test.what;
        EXPECT_EQ(Snapshot(keyboard), before) << test.what;
        refused += test.code != kIOReturnNotPrivileged;
    }
    EXPECT_EQ(keyboard.counters().refused_calls, refused);
    EXPECT_EQ(keyboard.counters().not_permitted_calls, 2u);
    EXPECT_EQ(keyboard.counters().other_method_calls, 1u);

    // Without a battery, its state is not there to read.
    keyboard.set_battery(std::nullopt);
    EXPECT_EQ(call(get(0x2005)).code, kIOReturnUnsupported);
}

TEST_F(KeyboardModelTest, AcceptedCallsStoreAndAnswer) {
    auto flags = call(agent_flags(0x7 | 0x100));
    ASSERT_EQ(flags.code, kIOReturnSuccess);
    EXPECT_THAT(flags.scalars, ElementsAre(0x7u)) << "flags the driver does not know are not taken";
    EXPECT_EQ(keyboard.agent_flags(), 0x7u);
    EXPECT_EQ(call(as(agent_flags(0x1), 0)).scalars, std::vector<uint64_t>{0x1}) << "root may";

    auto info = call(device_info());
    ASSERT_EQ(info.code, kIOReturnSuccess);
    base::ByteReader reader(info.structure);
    const auto record = kbd::keyboard_device_info::read_from(reader);
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(record.info_size, 20);
    EXPECT_EQ(record.interface_version, 0x0110);
    EXPECT_EQ(record.keyboardID, 200u);
    EXPECT_EQ(record.keybd_type, kDefaultKeyboardType);
    // Reading is open to every user.
    EXPECT_EQ(call(as(device_info(), kOtherUser)).code, kIOReturnSuccess);

    struct Setting {
        uint32_t selector;
        uint32_t value;
    };
    const Setting settings[] = {{0x2100, 0x0112}, {0x2101, 0x07F0}, {0x2102, 0x0300 + 99},
                                {0x2105, 0x03FF}, {0x2001, 5},      {0x2002, 1},
                                {0x2003, 0}};
    for (const Setting& setting : settings) {
        auto answer = call(set(setting.selector, setting.value));
        EXPECT_EQ(answer.code, kIOReturnSuccess) << std::hex << setting.selector;
        EXPECT_EQ(answer.structure, setting_bytes(setting.selector, setting.value));
    }
    EXPECT_EQ(keyboard.key_behaviour(5), 0x0112u); // Scroll, 0x2100
    EXPECT_EQ(keyboard.key_behaviour(0), 0x07F0u); // PF1, 0x2101
    EXPECT_EQ(keyboard.key_behaviour(1), 0x0363u); // PF2, 0x2102
    EXPECT_EQ(keyboard.key_behaviour(2), 0x03FFu); // Search, 0x2105
    EXPECT_EQ(keyboard.key_behaviour(3), 0x0345u) << "PBPF1 keeps reporting itself";
    EXPECT_EQ(keyboard.scroll_speed(), 5u);
    EXPECT_EQ(keyboard.scroll_direction(), 1u);
    EXPECT_FALSE(keyboard.flock());
    EXPECT_FALSE(keyboard.has_messages()) << "F-Lock set by the agent is not told back";

    EXPECT_EQ(call(as(get(0x2004), kOtherUser)).structure, setting_bytes(0x2004, 1));
    EXPECT_EQ(call(get(0x2005)).structure, setting_bytes(0x2005, 1));
    keyboard.set_battery(0);
    EXPECT_EQ(call(get(0x2005)).structure, setting_bytes(0x2005, 0));
    keyboard.set_battery(std::nullopt);
    EXPECT_EQ(call(get(0x2004)).structure, setting_bytes(0x2004, 0));
}

TEST_F(KeyboardModelTest, KeysPostTheirMessagesByBehaviour) {
    // A fixed key, and a programmable key reporting itself.
    keyboard.press(13, KeyStroke::DownAndUp);
    keyboard.press(22, KeyStroke::DownAndUp);
    EXPECT_THAT(message_types(), ElementsAre(0xF948C10Du, 0xF948C00Du, 0xF948C116u, 0xF948C016u));

    // A programmable key reports the code its behaviour names; eject and middle click post nothing.
    ASSERT_EQ(call(set(0x2102, kbd::report_key_behaviour(200))).code, kIOReturnSuccess); // PF2, code 16
    ASSERT_EQ(call(set(0x2104, kbd::kBehaviourEject)).code, kIOReturnSuccess);           // PBPF2, code 70
    ASSERT_EQ(call(set(0x2105, kbd::kBehaviourMiddleClick)).code, kIOReturnSuccess);     // Search, code 12
    EXPECT_THAT(keyboard.press(16, KeyStroke::Down), ElementsAre("posted key down 200 (0xf948c1c8)"));
    EXPECT_THAT(keyboard.press(16, KeyStroke::Up), ElementsAre("posted key up 200 (0xf948c0c8)"));
    EXPECT_THAT(keyboard.press(70, KeyStroke::DownAndUp),
                ElementsAre("ejected (key PBPF2, behaviour 0x0112)"));
    EXPECT_THAT(keyboard.press(12, KeyStroke::Down),
                ElementsAre("clicked the middle button (key Search, behaviour 0x07f0)"));
    EXPECT_THAT(message_types(), ElementsAre(0xF948C1C8u, 0xF948C0C8u));

    // F-Lock starts on; each press toggles it and says so.
    EXPECT_FALSE(keyboard.toggle_flock());
    EXPECT_TRUE(keyboard.toggle_flock());
    EXPECT_THAT(message_types(), ElementsAre(kbd::kMessageFLockOff, kbd::kMessageFLockOn));
    EXPECT_EQ(keyboard.counters().messages_posted, 8u);
}

TEST(KeyboardModelFaults, FaultsFireOnlyOnTheirServiceAndSetting) {
    FaultPlan faults;
    KeyboardDescription description;
    description.battery = 1;
    KeyboardDriver first(description, faults);
    KeyboardDriver second(description, faults);
    first.set_service_id(0x1001);
    second.set_service_id(0x1002);
    auto read = [](KeyboardDriver& keyboard, uint32_t selector) {
        const Bytes input = setting_bytes(selector, 0);
        iokit_host::MethodCall method;
        method.selector = kbd::kMethodGetKeyboardInfo;
        method.structure = input;
        method.structure_output_capacity = 8;
        return keyboard.external_method(method).code;
    };
    faults.fail_call(FaultPoint::KeyboardMethod, kbd::kMethodGetKeyboardInfo, 1, iokit::kIOReturnNoMemory, 0,
                     FaultScope{0x1002, kbd::kSelectorBatteryState});
    EXPECT_EQ(read(first, kbd::kSelectorBatteryState), kIOReturnSuccess) << "another service";
    EXPECT_EQ(read(second, kbd::kSelectorHasBattery), kIOReturnSuccess) << "another setting";
    EXPECT_EQ(read(second, kbd::kSelectorBatteryState), iokit::kIOReturnNoMemory);
    EXPECT_EQ(read(second, kbd::kSelectorBatteryState), kIOReturnSuccess) << "a fault fires once";

    // Method 0's fault carries its output; a mouse driver selector fault of the same number does not fire
    // on a keyboard.
    faults.fail_call(FaultPoint::Selector, 0, 1, iokit::kIOReturnError, 0);
    faults.fail_call(FaultPoint::KeyboardMethod, 0, 2, iokit::kIOReturnError, 0x55);
    iokit_host::MethodCall flags;
    const std::vector<uint64_t> input = {1};
    flags.scalars = input;
    flags.scalar_output_count = 1;
    EXPECT_EQ(first.external_method(flags).code, kIOReturnSuccess);
    const auto failed = first.external_method(flags);
    EXPECT_EQ(failed.code, iokit::kIOReturnError);
    EXPECT_THAT(failed.scalars, ElementsAre(0x55u));
    EXPECT_EQ(faults.describe(), std::vector<std::string>{"fault: selector 0 fails on call 1 from now with "
                                                          "0xe00002bc, output 0"});
}

} // namespace
} // namespace corvane::simdrivers
