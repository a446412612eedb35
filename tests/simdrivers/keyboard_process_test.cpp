// The simulated keyboards as the keyboard agent meets them: corvane-simdriverd in a private root,
// keyboards attached, pressed and detached with corvane-simctl, and called over the socket backend with a
// connection of type 0 per call.
#include "as_user.h"
#include "driverapi/keyboard_driver_protocol.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit/socket_backend.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::simdrivers {
namespace {

namespace kbd = driverapi::keyboard;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Bytes = std::vector<uint8_t>;

std::string hex_id(uint64_t id) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(id));
    return text;
}

Bytes setting_bytes(uint32_t selector, uint32_t value) {
    base::ByteWriter writer;
    kbd::keyboard_setting{selector, value}.write_to(writer);
    return std::move(writer).take();
}

class KeyboardProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.failure();
        auto opened = services->master_port();
        ASSERT_TRUE(opened.ok()) << opened.error().context();
        master = std::move(*opened);
    }

    // `kbd-attach` with these words; the registry ID it prints.
    uint64_t attach(const std::vector<std::string>& words) {
        std::vector<std::string> command = {"kbd-attach"};
        command.insert(command.end(), words.begin(), words.end());
        const auto run = daemon.simctl(command);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_THAT(run.out, StartsWith("published keyboard service 0x"));
        return run.exit_status == 0
                   ? std::stoull(run.out.substr(std::string("published keyboard service ").size()), nullptr,
                                 16)
                   : 0;
    }

    // One call on a fresh type-0 connection, as the agent makes it.
    iokit::MethodResult call(const iokit::Service& service, uint32_t method,
                             std::span<const uint64_t> scalars, std::span<const uint8_t> structure,
                             uint32_t scalar_outputs, uint32_t structure_capacity) {
        auto connection = master->open_service(service, kbd::kUserClientType);
        if (!connection.ok())
            return iokit::MethodResult{connection.error().code(), {}, {}};
        iokit::MethodInput input;
        input.scalars = scalars;
        input.structure = structure;
        input.scalar_output_count = scalar_outputs;
        input.structure_output_capacity = structure_capacity;
        return (*connection)->call_method(method, input);
    }

    std::optional<iokit::Service> only_service(std::string_view class_name) {
        auto services_found = master->matching_services(class_name);
        if (!services_found.ok() || services_found->size() != 1)
            return std::nullopt;
        return services_found->front();
    }

    std::vector<std::string> keyboard_dump(uint64_t service) {
        const auto run = daemon.simctl({"kbd-dump", hex_id(service)});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(run.out.substr(start, end - start));
        return lines;
    }

    // Runs the loop until `done`, failing after ten seconds instead of hanging.
    void wait_for(runloop::RunLoop& loop, const std::function<bool()>& done) {
        bool timed_out = false;
        auto deadline = loop.add_one_shot(std::chrono::seconds(10), [&] {
            timed_out = true;
            loop.stop();
        });
        ASSERT_TRUE(deadline.ok());
        loop.run_until([&] { return done() || timed_out; });
        EXPECT_FALSE(timed_out) << "no notice came";
    }

    test::PrivateRoot root;
    test::SimDriver daemon{root.path() / "simdriverd.log"};
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
    std::unique_ptr<iokit::MasterPort> master;
};

TEST_F(KeyboardProcessTest, EachClassServesItsDeviceInfoAndSettingsOnTypeZeroConnections) {
    const uint64_t first = attach({"keyboard", "200", "--driver-version", "0x0181", "--driver-beta", "2"});
    const uint64_t nub = attach({"trackdeck-nub", "201", "--type", "3"});
    const uint64_t base = attach({"base", "300", "--type", "1", "--interface", "0x0111"});
    const uint64_t old_base = attach({"old-base", "301", "--battery", "0", "--flags", "0x80"});

    const uint64_t expected_ids[] = {first, nub, base, old_base};
    const uint32_t keyboard_ids[] = {200, 201, 300, 301};
    for (std::size_t index = 0; index < kbd::kServiceClasses.size(); ++index) {
        const auto service = only_service(kbd::kServiceClasses[index].name);
        ASSERT_TRUE(service) << kbd::kServiceClasses[index].name;
        EXPECT_EQ(service->registry_id, expected_ids[index]);
        const auto info = call(*service, kbd::kMethodGetDeviceInfo, {}, {}, 0, 20);
        ASSERT_EQ(info.code, iokit::kIOReturnSuccess);
        base::ByteReader reader(info.structure);
        const auto record = kbd::keyboard_device_info::read_from(reader);
        EXPECT_EQ(record.keyboardID, keyboard_ids[index]);
        if (index == 0) {
            EXPECT_EQ(record.driver_version, 0x0181);
            EXPECT_EQ(record.driver_beta_version, 2);
        }
        if (index == 2) {
            EXPECT_EQ(record.interface_version, 0x0111);
        }
        if (index == 3) {
            EXPECT_EQ(record.flags, 0x80u);
        }
    }
    const auto keyboard = only_service(kbd::kServiceClasses[0].name);
    ASSERT_TRUE(keyboard);
    EXPECT_FALSE(master->open_service(*keyboard, 1).ok()) << "type 0 only";

    // The agent's configuration of one keyboard.
    const uint64_t flags[] = {kbd::kAgentPresent | kbd::kAgentInfoMessages | 0x10};
    const auto answered = call(*keyboard, kbd::kMethodSetAgentFlags, flags, {}, 1, 0);
    ASSERT_EQ(answered.code, iokit::kIOReturnSuccess);
    EXPECT_THAT(answered.scalars, ElementsAre(kbd::kAgentPresent | kbd::kAgentInfoMessages));
    const Bytes eject = setting_bytes(0x2104, kbd::kBehaviourEject);
    EXPECT_EQ(call(*keyboard, kbd::kMethodSetKeyboardInfo, {}, eject, 0, 8).structure, eject);
    const Bytes speed = setting_bytes(kbd::kSelectorScrollSpeed, 4);
    EXPECT_EQ(call(*keyboard, kbd::kMethodSetKeyboardInfo, {}, speed, 0, 8).code, iokit::kIOReturnSuccess);
    const Bytes too_fast = setting_bytes(kbd::kSelectorScrollSpeed, 9);
    EXPECT_EQ(call(*keyboard, kbd::kMethodSetKeyboardInfo, {}, too_fast, 0, 8).code,
              iokit::kIOReturnBadArgument);

    const auto old_base_service = only_service(kbd::kServiceClasses[3].name);
    const Bytes has_battery = setting_bytes(kbd::kSelectorHasBattery, 0);
    const Bytes battery_state = setting_bytes(kbd::kSelectorBatteryState, 0);
    EXPECT_EQ(call(*old_base_service, kbd::kMethodGetKeyboardInfo, {}, has_battery, 0, 8).structure,
              setting_bytes(kbd::kSelectorHasBattery, 1));
    EXPECT_EQ(call(*old_base_service, kbd::kMethodGetKeyboardInfo, {}, battery_state, 0, 8).structure,
              setting_bytes(kbd::kSelectorBatteryState, 0));

    const auto lines = keyboard_dump(first);
    const std::string prefix = "keyboard " + hex_id(first);
    EXPECT_THAT(lines, Contains(prefix + ": agent flags 0x3 (understands 0x7)"));
    EXPECT_THAT(lines, Contains(prefix + ": selector 0x2104 key PBPF2 (code 70) = 0x0112 eject"));
    EXPECT_THAT(lines, Contains(prefix + ": scroll speed 4, scroll direction 0, F-Lock on"));
    EXPECT_THAT(lines, Contains(prefix + ": calls method 0: 1, method 1: 1, method 2: 3, method 3: 0, other "
                                         "methods: 0"));
    EXPECT_THAT(lines, Contains(prefix + ": refused calls 1, not permitted 0, connections opened 5, open 0, "
                                         "messages queued 0"));
    // The whole dump shows the keyboards under their services.
    EXPECT_THAT(daemon.dump(),
                Contains("  keyboard: class com_corvane_keyboard_base_driver_CVGOldHIDKeyboardNub, "
                         "keyboard ID 301, type 2"));
}

TEST_F(KeyboardProcessTest, PressesFLockAndDetachingReachTheSubscribersInOrder) {
    const uint64_t id = attach({"keyboard", "200"});
    const auto keyboard = only_service(kbd::kServiceClasses[0].name);
    ASSERT_TRUE(keyboard);
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    auto port = master->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<uint32_t> seen;
    auto interest = (*port)->add_interest_notification(
        *keyboard, [&](const iokit::Service&, uint32_t type, uint64_t) { seen.push_back(type); });
    ASSERT_TRUE(interest.ok());
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    const std::string service = std::to_string(id);
    const Bytes middle = setting_bytes(0x2105, kbd::kBehaviourMiddleClick);
    ASSERT_EQ(call(*keyboard, kbd::kMethodSetKeyboardInfo, {}, middle, 0, 8).code, iokit::kIOReturnSuccess);
    auto pressed = daemon.simctl({"kbd-press", service, "PF1"});
    EXPECT_EQ(pressed.out, "posted key down 22 (0xf948c116)\nposted key up 22 (0xf948c016)\n");
    pressed = daemon.simctl({"kbd-press", service, "Search"});
    EXPECT_EQ(pressed.out, "clicked the middle button (key Search, behaviour 0x07f0)\n");
    pressed = daemon.simctl({"kbd-press", service, "34", "up"});
    EXPECT_EQ(pressed.out, "posted key up 34 (0xf948c022)\n");
    EXPECT_EQ(daemon.simctl({"kbd-flock", service}).out, "F-Lock is now off; posted 0xf948c600\n");
    EXPECT_EQ(daemon.simctl({"kbd-flock", service}).out, "F-Lock is now on; posted 0xf948c500\n");
    EXPECT_EQ(daemon.simctl({"kbd-message", service, "0xf948c205"}).out,
              "posted message 0xf948c205 (argument 0) on service " + hex_id(id) + "\n");
    wait_for(loop, [&] { return seen.size() == 6; });
    EXPECT_THAT(seen,
                ElementsAre(0xF948C116u, 0xF948C016u, 0xF948C022u, 0xF948C600u, 0xF948C500u, 0xF948C205u));

    const auto detached = daemon.simctl({"kbd-detach", service});
    EXPECT_EQ(detached.exit_status, 0) << detached.err;
    wait_for(loop, [&] { return seen.size() == 7; });
    EXPECT_EQ(seen.back(), iokit::kIOMessageServiceIsTerminated);
    EXPECT_FALSE(only_service(kbd::kServiceClasses[0].name));
    EXPECT_EQ(daemon.simctl({"kbd-dump"}).out, "no keyboards are attached\n");
    source->remove();
}

TEST_F(KeyboardProcessTest, FaultsBatteryAndRefusedCommands) {
    const uint64_t id = attach({"base", "300", "--battery", "1"});
    const std::string service = std::to_string(id);
    const auto keyboard = only_service(kbd::kServiceClasses[2].name);
    ASSERT_TRUE(keyboard);
    const Bytes battery_state = setting_bytes(kbd::kSelectorBatteryState, 0);

    auto armed = daemon.simctl({"fail", "kbd-method", "3", "--setting", "0x2005", "--service", service,
                                "--code", "kIOReturnNoDevice"});
    ASSERT_EQ(armed.exit_status, 0) << armed.err;
    EXPECT_EQ(armed.out, "armed: keyboard method 3 on service " + hex_id(id) +
                             " for setting 0x2005 fails on call 1 from now with 0xe00002c0, output 0\n");
    EXPECT_EQ(call(*keyboard, kbd::kMethodGetKeyboardInfo, {}, battery_state, 0, 8).code,
              iokit::kIOReturnNoDevice);
    EXPECT_EQ(call(*keyboard, kbd::kMethodGetKeyboardInfo, {}, battery_state, 0, 8).structure,
              setting_bytes(kbd::kSelectorBatteryState, 1));

    EXPECT_EQ(daemon.simctl({"kbd-battery", service, "low"}).exit_status, 0);
    EXPECT_EQ(call(*keyboard, kbd::kMethodGetKeyboardInfo, {}, battery_state, 0, 8).structure,
              setting_bytes(kbd::kSelectorBatteryState, 0));
    EXPECT_EQ(daemon.simctl({"kbd-battery", service, "none"}).exit_status, 0);
    EXPECT_EQ(call(*keyboard, kbd::kMethodGetKeyboardInfo, {}, battery_state, 0, 8).code,
              iokit::kIOReturnUnsupported);

    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"kbd-attach", "mouse", "1"},
         "kbd-attach needs a keyboard class: keyboard, trackdeck-nub, base or old-base\n"},
        {{"kbd-attach", "base", "0x100000000"}, "kbd-attach needs a 32-bit keyboard ID\n"},
        {{"kbd-attach", "base", "1", "--type", "256"}, "--type takes 0 to 0xff\n"},
        {{"kbd-attach", "base", "1", "--battery"}, "--battery takes 0 to 0xffffffff\n"},
        {{"kbd-attach", "base", "1", "--colour", "2"}, "unknown option --colour\n"},
        {{"kbd-press", service, "256"}, "kbd-press takes a keyboard service, a key"},
        {{"kbd-press", service, "PF1", "sideways"}, "kbd-press takes a keyboard service, a key"},
        {{"kbd-battery", service, "full"}, "kbd-battery takes a keyboard service and none, low, ok"},
        {{"kbd-flock", "0x1"}, "no keyboard is service 0x1\n"},
        {{"kbd-detach", "keyboard"}, "\"keyboard\" is not a service's registry ID\n"},
        {{"kbd-message", service, "0x100000000"},
         "kbd-message takes a keyboard service, a 32-bit message word"},
        {{"kbd-message", "0x1000", "1"}, "no keyboard is service 0x1000\n"},
        {{"fail", "kbd-method", "3", "--setting", "0x100000000"},
         "--setting takes a 32-bit setting selector\n"},
        {{"fail", "selector", "3", "--setting", "0x2005"}, "unknown option --setting\n"},
    };
    for (const Case& test : cases) {
        const auto run = daemon.simctl(test.words);
        EXPECT_EQ(run.exit_status, 1) << test.words[0];
        EXPECT_THAT(run.err, StartsWith("corvane-simctl: " + test.err)) << test.words[0];
        EXPECT_THAT(run.out, IsEmpty());
    }
    // Nothing refused was attached or armed.
    EXPECT_THAT(daemon.simctl({"kbd-dump"}).out, Not(HasSubstr("keyboard ID 1,")));
    EXPECT_THAT(daemon.dump(), Contains("faults: none"));
}

using test::as_user;

// Scroll speed 3 on the only keyboard, then a read of its battery, by whoever runs it: 0 when both are
// taken, 1 when the setting is not permitted but the read is, 2 otherwise.
int configure_keyboard() {
    auto services = iokit::make_socket_driver_services();
    auto master = services->master_port();
    if (!master.ok())
        return 2;
    auto found = (*master)->matching_services(kbd::kServiceClasses[0].name);
    if (!found.ok() || found->size() != 1)
        return 2;
    auto set = (*master)->open_service(found->front(), kbd::kUserClientType);
    auto read = (*master)->open_service(found->front(), kbd::kUserClientType);
    if (!set.ok() || !read.ok())
        return 2;
    const Bytes speed = setting_bytes(kbd::kSelectorScrollSpeed, 3);
    const Bytes battery = setting_bytes(kbd::kSelectorHasBattery, 0);
    const auto set_code = (*set)->call_structure_method(kbd::kMethodSetKeyboardInfo, speed, 8).code;
    const auto read_code = (*read)->call_structure_method(kbd::kMethodGetKeyboardInfo, battery, 8).code;
    if (read_code != iokit::kIOReturnSuccess)
        return 2;
    if (set_code == iokit::kIOReturnSuccess)
        return 0;
    return set_code == iokit::kIOReturnNotPrivileged ? 1 : 2;
}

// A keyboard's settings are changed only by the user in front of the seat, or root; anyone may read.
TEST(KeyboardSeat, OnlyTheUserInFrontChangesAKeyboard) {
    constexpr uid_t kUserA = 4242;
    constexpr uid_t kNobody = 65534;
    test::PrivateRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    const auto seat = root.path() / "seat";
    test::write_text_file(seat, std::to_string(kUserA) + " 1\n");
    ASSERT_EQ(chmod(seat.c_str(), 0644), 0);
    test::SimDriver daemon(root.path() / "seat.log", {"--active-user-source=state-file", seat.string()});
    ASSERT_TRUE(daemon.running()) << daemon.failure();
    ASSERT_EQ(daemon.simctl({"kbd-attach", "keyboard", "200"}).exit_status, 0);

    EXPECT_EQ(as_user(kNobody, configure_keyboard), 1);
    EXPECT_EQ(as_user(kUserA, configure_keyboard), 0);
    EXPECT_EQ(configure_keyboard(), 0) << "root";
    const auto dump = daemon.simctl({"kbd-dump"}).out;
    EXPECT_THAT(dump, HasSubstr(": scroll speed 3,"));
    EXPECT_THAT(dump, HasSubstr(": refused calls 0, not permitted 1,"));
}

} // namespace
} // namespace corvane::simdrivers
