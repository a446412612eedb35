// keydeck-background as a real process, in a private root against corvane-simdriverd: its start-up result
// without a driver host, and the twelve 'kdkx' requests answered to another process, with the settings
// kept across a restart.
#include "loop_fixture.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "program_runner.h"
#include "protocols/keyboard_events.h"
#include "protocols/keyboard_records.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace corvane::keyboard_agent::test {
namespace {

namespace fs = std::filesystem;
namespace kbd = protocols::keyboard;
using ae::Descriptor;
using base::fourcc;
using Parameters = std::vector<std::pair<ae::AEKeyword, Descriptor>>;

// Checks `condition` until it holds, for at most ten seconds: for what another process does in its own time.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

class KbdProcessTest : public ::testing::Test {
protected:
    KbdProcessTest() {
        auto transport = ae::Transport::create(loop, std::nullopt);
        EXPECT_TRUE(transport.ok());
        if (transport)
            transport_ = std::move(*transport);
    }
    ~KbdProcessTest() override {
        stop_agent();
        transport_.reset();
    }

    void start_driver() {
        driver = std::make_unique<corvane::test::SimDriver>(root.path() / "simdriverd.log");
        ASSERT_TRUE(driver->running()) << driver->failure();
    }
    void start_agent() {
        corvane::test::ChildStreams streams;
        streams.output_file = agent_output;
        streams.error_to_output = true;
        agent = std::make_unique<corvane::test::Child>(corvane::test::built_program("keydeck-background"),
                                                       std::vector<std::string>{}, streams);
        ASSERT_TRUE(agent->started()) << agent->failure();
    }
    int stop_agent() {
        if (!agent)
            return -1;
        const int status = agent->exit_if_ended() ? agent->wait_exit() : agent->stop(SIGTERM);
        agent.reset();
        return status;
    }
    bool agent_serving() {
        return eventually([&] { return ask(kbd::kGetScrollSpeedEvent).ok(); });
    }

    base::Result<ae::AppleEvent> ask(ae::AEEventID event_id, Parameters parameters = {}) {
        ae::RegistryProcessSource source(transport_->registry());
        ae::ProcessManager processes(source);
        auto target = processes.find_process_by_signature(kbd::kAgentSignature);
        if (!target)
            return target.error();
        ae::AppleEvent event = ae::AppleEvent::make(kbd::kEventClass, event_id, *target);
        for (auto& [keyword, value] : parameters)
            (void)event.put_param(keyword, std::move(value));
        return transport_->send(event, {ae::ReplyMode::WaitReply, ae::Priority::Normal,
                                        ae::Timeout::after(std::chrono::seconds(20))});
    }
    // The reply's result, or 9999 when there was none.
    int16_t result_of(ae::AEEventID event_id, Parameters parameters = {}) {
        auto reply = ask(event_id, std::move(parameters));
        if (!reply)
            return 9999;
        auto value = reply->get_int16(ae::kKeyDirectObject);
        return value ? *value : 9999;
    }
    std::vector<uint8_t> bytes_reply(ae::AEEventID event_id, ae::AEKeyword keyword,
                                     Parameters parameters = {}) {
        auto reply = ask(event_id, std::move(parameters));
        EXPECT_TRUE(reply.ok());
        if (!reply)
            return {};
        const auto result = reply->get_int16(ae::kKeyDirectObject);
        EXPECT_TRUE(result.ok() && *result == 0);
        auto bytes = reply->get_bytes(keyword);
        return bytes ? *bytes : std::vector<uint8_t>{};
    }
    int32_t number_reply(ae::AEEventID event_id, ae::AEKeyword keyword, Parameters parameters = {}) {
        auto reply = ask(event_id, std::move(parameters));
        if (!reply)
            return 9999;
        auto value = reply->get_int32(keyword);
        return value ? *value : 9999;
    }

    runloop::test::Watchdog watchdog{std::chrono::seconds(120)};
    corvane::test::PrivateRoot root;
    corvane::test::ScopedEnv workspace_env{"CORVANE_WORKSPACE", "headless"};
    const fs::path agent_output = root.path() / "agent.log";
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<corvane::test::SimDriver> driver;
    std::unique_ptr<corvane::test::Child> agent;

private:
    std::unique_ptr<ae::Transport> transport_;
};

TEST_F(KbdProcessTest, WithoutADriverHostStartUpEndsWith10001) {
    start_agent();
    EXPECT_EQ(agent->wait_exit(), static_cast<uint8_t>(-10001));
    const std::string output = corvane::test::read_text_file(agent_output);
    EXPECT_NE(output.find("KeyDeck Background: Unable to create Master port\n"), std::string::npos) << output;
}

TEST_F(KbdProcessTest, TheTwelveRequestsAnswerAnotherProcessAndTheSettingsSurviveARestart) {
    start_driver();
    start_agent();
    ASSERT_TRUE(agent_serving()) << corvane::test::read_text_file(agent_output);

    // The version record, and a device index beyond the list.
    const auto record = kbd::keyboard_version_info::decode(
        bytes_reply(kbd::kGetKeyboardInfoEvent, kbd::kKeyboardInfoKeyword));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->info_size, 68);
    EXPECT_EQ(record->interface_version, 0x0110);
    EXPECT_EQ(record->bkgd_version, 0x0180);
    EXPECT_EQ(record->num_kybds, 0);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyboardDeviceInfoEvent, kbd::kDeviceInfoKeyword,
                          {{kbd::kDeviceIndexKeyword, Descriptor::int16(5)}}),
              std::vector<uint8_t>(20, 0));

    // Scroll speed: clamped; a missing or unreadable value is the Apple Event Manager's error.
    struct SpeedCase {
        Parameters request;
        int16_t result;
        int32_t speed;
    };
    const SpeedCase speeds[] = {
        {{{kbd::kScrollSpeedKeyword, Descriptor::int32(0)}}, 0, 1},
        {{{kbd::kScrollSpeedKeyword, Descriptor::int32(9)}}, 0, 5},
        {{}, -1701, 5},
        {{{kbd::kScrollSpeedKeyword, Descriptor::text("fast")}}, -1700, 5},
        {{{kbd::kScrollSpeedKeyword, Descriptor::int32(3)}}, 0, 3},
    };
    for (const SpeedCase& item : speeds) {
        EXPECT_EQ(result_of(kbd::kSetScrollSpeedEvent, item.request), item.result);
        EXPECT_EQ(number_reply(kbd::kGetScrollSpeedEvent, kbd::kScrollSpeedKeyword), item.speed);
    }

    // F-Lock at start-up: any non-zero value is on.
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 1);
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent, {{kbd::kFLockKeyword, Descriptor::int16(0)}}), 0);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 0);
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent, {{kbd::kFLockKeyword, Descriptor::int16(7)}}), 0);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 1);
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent), -1701);

    // Key types: PBPF2 ejects by default; Search becomes a middle click; bad type or key changes nothing.
    const auto key = [](int16_t id) { return std::make_pair(kbd::kKeyIdKeyword, Descriptor::int16(id)); };
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(4)}), 2);
    EXPECT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(2), {kbd::kActionTypeKeyword, Descriptor::int16(3)}}), 0);
    EXPECT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(2)}), -1701);
    EXPECT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(2), {kbd::kActionTypeKeyword, Descriptor::int16(9)}}),
              -50);
    EXPECT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(6), {kbd::kActionTypeKeyword, Descriptor::int16(2)}}),
              -50);
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(2)}), 3);

    // URLs: only '****' bytes are taken; a key of another type answers one zero byte.
    EXPECT_EQ(result_of(kbd::kSetKeyURLEvent,
                        {key(1),
                         {kbd::kURLKeyword,
                          Descriptor::raw(bytes_of(std::string("https://example.com/a\0", 22)))}}),
              0);
    EXPECT_EQ(result_of(kbd::kSetKeyURLEvent,
                        {key(1), {kbd::kURLKeyword, Descriptor::text("https://example.com/b")}}),
              0);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(1)}),
              bytes_of(std::string("https://example.com/a\0", 22)));
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(4)}), std::vector<uint8_t>{0});
    EXPECT_EQ(result_of(kbd::kSetKeyURLEvent, {key(1)}), -1701);

    // Files: the alias bytes as they are.
    const std::vector<uint8_t> alias = {0, 1, 2, 3, 250};
    EXPECT_EQ(result_of(kbd::kSetKeyFileEvent, {key(0), {kbd::kFileAliasKeyword, Descriptor::raw(alias)}}),
              0);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(0)}), alias);
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(0)}), 1);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(1)}), std::vector<uint8_t>{});

    // A restart reads it all back from the preference file.
    EXPECT_EQ(stop_agent(), 0);
    start_agent();
    ASSERT_TRUE(agent_serving());
    EXPECT_EQ(number_reply(kbd::kGetScrollSpeedEvent, kbd::kScrollSpeedKeyword), 3);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 1);
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(2)}), 3);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(1)}),
              bytes_of(std::string("https://example.com/a\0", 22)));
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(0)}), alias);
}

} // namespace
} // namespace corvane::keyboard_agent::test
