// keydeck-background as a real process, in a private root against corvane-simdriverd: its start-up result
// without a driver host, and the twelve 'kdkx' requests answered to another process, with the settings
// kept across a restart.
#include "loop_fixture.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/system_process.h"
#include "platform/ae/transport.h"
#include "platform/workspace/alias.h"
#include "platform/workspace/workspace_record.h"
#include "program_runner.h"
#include "protocols/keyboard_events.h"
#include "protocols/keyboard_records.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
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
    // Polls every 20 ms. A condition that already holds returns at once, and once the deadline has
    // passed the result is false without another check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
    // Copies every char, so a string built with an explicit length keeps its embedded NUL as a
    // byte.
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each test runs the agent, and any simulated driver, as child processes in a root of its own, and
// talks to the agent through its own transport. Member order matters: root comes before the paths
// and the opener script built from it, and PATH is changed before any child is started so that
// children inherit it.
class KbdProcessTest : public ::testing::Test {
protected:
    KbdProcessTest() {
        // The transport is created with no process identity. If creation fails, the test fails and
        // transport_ stays empty.
        auto transport = ae::Transport::create(loop, std::nullopt);
        EXPECT_TRUE(transport.ok());
        if (transport)
            transport_ = std::move(*transport);
    }
    ~KbdProcessTest() override {
        // The agent is stopped before the transport is released.
        stop_agent();
        transport_.reset();
    }

    void start_driver() {
        driver = std::make_unique<corvane::test::SimDriver>(root.path() / "simdriverd.log");
        ASSERT_TRUE(driver->running()) << driver->failure();
    }
    // corvane-simctl; its output.
    std::string simctl(const std::vector<std::string>& words) {
        const auto run = driver->simctl(words);
        // A non-zero exit fails the test and shows stderr, but the output is still returned.
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    }
    // The keyboard's kbd-dump line that contains `text`, or "".
    std::string dump_line(const std::string& service, const std::string& text) {
        std::istringstream in(simctl({"kbd-dump", service}));
        // Only the first line that contains the text is returned.
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    }
    // The service ID kbd-attach printed ("published keyboard service 0x1001 (...").
    std::string attach(const std::vector<std::string>& words) {
        std::vector<std::string> command = {"kbd-attach"};
        command.insert(command.end(), words.begin(), words.end());
        const std::string out = simctl(command);
        // For "published keyboard service 0x1001 (...", skipping the 8 characters of "service "
        // reaches "0x1001", and the next space ends it. With no space after, end is npos and
        // substr takes the rest of the output.
        const auto start = out.find("service ");
        if (start == std::string::npos)
            return {};
        const auto end = out.find(' ', start + 8);
        return out.substr(start + 8, end - start - 8);
    }
    static std::vector<std::string> lines_of(const fs::path& file) {
        std::vector<std::string> lines;
        // A file not yet written gives no lines, which the polling callers read as nothing having
        // happened yet.
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    void start_agent() {
        corvane::test::ChildStreams streams;
        // The agent's stdout and stderr both go to agent.log, which the tests search for its
        // messages.
        streams.output_file = agent_output;
        streams.error_to_output = true;
        agent = std::make_unique<corvane::test::Child>(corvane::test::built_program("keydeck-background"),
                                                       std::vector<std::string>{}, streams);
        ASSERT_TRUE(agent->started()) << agent->failure();
    }
    int stop_agent() {
        if (!agent)
            return -1;
        // An agent that has already ended is only reaped, and a running one gets SIGTERM; the
        // restart tests expect status 0 from that. Returns -1 when no agent is running.
        const int status = agent->exit_if_ended() ? agent->wait_exit() : agent->stop(SIGTERM);
        agent.reset();
        return status;
    }
    bool agent_serving() {
        // The agent counts as serving once a scroll-speed request gets any reply, retried for up
        // to ten seconds while it starts.
        return eventually([&] { return ask(kbd::kGetScrollSpeedEvent).ok(); });
    }

    base::Result<ae::AppleEvent> ask(ae::AEEventID event_id, Parameters parameters = {}) {
        // The agent is looked up by signature on every call, so a restarted agent is found under
        // its new registration. A failed lookup is returned as the error.
        ae::RegistryProcessSource source(transport_->registry());
        ae::ProcessManager processes(source);
        auto target = processes.find_process_by_signature(kbd::kAgentSignature);
        if (!target)
            return target.error();
        ae::AppleEvent event = ae::AppleEvent::make(kbd::kEventClass, event_id, *target);
        // Each parameter is moved into the event, and a failed put_param is ignored. The send
        // waits up to 20 seconds for the reply.
        for (auto& [keyword, value] : parameters)
            (void)event.put_param(keyword, std::move(value));
        return transport_->send(event, {ae::ReplyMode::WaitReply, ae::Priority::Normal,
                                        ae::Timeout::after(std::chrono::seconds(20))});
    }
    // The reply's result, or 9999 when there was none.
    int16_t result_of(ae::AEEventID event_id, Parameters parameters = {}) {
        auto reply = ask(event_id, std::move(parameters));
        // 9999 matches none of the results the tests expect (0, -50, -1700, -1701), so a missing
        // reply or result shows up as a mismatch.
        if (!reply)
            return 9999;
        auto value = reply->get_int16(ae::kKeyDirectObject);
        return value ? *value : 9999;
    }
    std::vector<uint8_t> bytes_reply(ae::AEEventID event_id, ae::AEKeyword keyword,
                                     Parameters parameters = {}) {
        auto reply = ask(event_id, std::move(parameters));
        // Both a reply and a zero result are required. A reply without the keyword gives no bytes,
        // which the file test below expects for a key that holds none.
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
        // Reads the keyword as a 32-bit integer, or 9999 when the reply or the value is absent.
        auto value = reply->get_int32(keyword);
        return value ? *value : 9999;
    }

    runloop::test::Watchdog watchdog{std::chrono::seconds(120)};
    corvane::test::PrivateRoot root;
    corvane::test::ScopedEnv workspace_env{"CORVANE_WORKSPACE", "headless"};
    // Instead of a browser: an xdg-open that writes down what it was asked to open.
    const fs::path opener = root.path() / "opener";
    const fs::path opened = root.path() / "opened";
    const bool opener_written = [this] {
        fs::create_directories(opener);
        corvane::test::write_text_file(opener / "xdg-open",
                                       // One write per call, so that a reader never sees half a line.
                                       "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                                       "printf '%s\\n' \"$line\" >> '" +
                                           opened.string() + "'\n");
        fs::permissions(opener / "xdg-open", fs::perms::owner_all);
        return true;
    }();
    // The opener directory comes first, so a child, and anything it runs, finds the recording
    // xdg-open before any other.
    corvane::test::ScopedEnv path_env{"PATH", opener.string() + ":/usr/bin:/bin"};
    // The agent writes its workspace record and its display log here, and the tests read them from
    // this directory.
    const fs::path runtime = root.path() / "run/corvane";
    const fs::path agent_output = root.path() / "agent.log";
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<corvane::test::SimDriver> driver;
    std::unique_ptr<corvane::test::Child> agent;

    // Lets tests query the transport's process registry, both for other processes and for system
    // requests.
    const ae::Registry& transport_registry() const { return transport_->registry(); }

private:
    std::unique_ptr<ae::Transport> transport_;
};

TEST_F(KbdProcessTest, WithoutADriverHostStartUpEndsWith10001) {
    // No driver is started here.
    start_agent();
    // Exit statuses are one byte wide, so -10001 is compared by its low byte, 239.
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
    // With no keyboard attached, the record lists none. The size and versions checked are the
    // agent's own.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->info_size, 68);
    EXPECT_EQ(record->interface_version, 0x0110);
    EXPECT_EQ(record->bkgd_version, 0x0180);
    EXPECT_EQ(record->num_kybds, 0);
    // A device index past the list is answered with 20 zero bytes, not an error.
    EXPECT_EQ(bytes_reply(kbd::kGetKeyboardDeviceInfoEvent, kbd::kDeviceInfoKeyword,
                          {{kbd::kDeviceIndexKeyword, Descriptor::int16(5)}}),
              std::vector<uint8_t>(20, 0));

    // Scroll speed: clamped; a missing or unreadable value is the Apple Event Manager's error.
    struct SpeedCase {
        Parameters request;
        int16_t result;
        int32_t speed;
    };
    // Rows run in order, and each get reads what the earlier rows left. 0 is raised to 1 and 9
    // lowered to 5. A missing speed fails with -1701 and text fails with -1700, both keeping 5.
    // Finally 3 is kept.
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
    // Setting 0 turns it off. Setting 7 reads back as 1, as any non-zero value does. A set with no
    // value fails with -1701 and leaves it on.
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent, {{kbd::kFLockKeyword, Descriptor::int16(0)}}), 0);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 0);
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent, {{kbd::kFLockKeyword, Descriptor::int16(7)}}), 0);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 1);
    EXPECT_EQ(result_of(kbd::kSetFLockAtStartupEvent), -1701);

    // Key types: PBPF2 ejects by default; Search becomes a middle click; bad type or key changes nothing.
    const auto key = [](int16_t id) { return std::make_pair(kbd::kKeyIdKeyword, Descriptor::int16(id)); };
    // Key 4 reads type 2 before anything has set it.
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(4)}), 2);
    EXPECT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(2), {kbd::kActionTypeKeyword, Descriptor::int16(3)}}), 0);
    // A set without a type fails with -1701. A type of 9, or a key ID of 6, fails with -50. The
    // read-back of 3 below shows that none of these changed key 2.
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
    // A text descriptor gets result 0 but is not stored: the read below still gives the 22 raw
    // bytes, which are 21 characters and the NUL.
    EXPECT_EQ(result_of(kbd::kSetKeyURLEvent,
                        {key(1), {kbd::kURLKeyword, Descriptor::text("https://example.com/b")}}),
              0);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(1)}),
              bytes_of(std::string("https://example.com/a\0", 22)));
    // Key 4 still holds another type, so its URL reads as one zero byte.
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(4)}), std::vector<uint8_t>{0});
    EXPECT_EQ(result_of(kbd::kSetKeyURLEvent, {key(1)}), -1701);

    // Files: the alias bytes as they are.
    const std::vector<uint8_t> alias = {0, 1, 2, 3, 250};
    // The bytes are stored unchanged and key 0 becomes type 1. Key 1, given a URL above, has no
    // file bytes.
    EXPECT_EQ(result_of(kbd::kSetKeyFileEvent, {key(0), {kbd::kFileAliasKeyword, Descriptor::raw(alias)}}),
              0);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(0)}), alias);
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(0)}), 1);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(1)}), std::vector<uint8_t>{});

    // A restart reads it all back from the preference file.
    EXPECT_EQ(stop_agent(), 0);
    // The restarted agent must report the values left above: speed 3, F-Lock on, key 2 of type 3,
    // the URL and the alias.
    start_agent();
    ASSERT_TRUE(agent_serving());
    EXPECT_EQ(number_reply(kbd::kGetScrollSpeedEvent, kbd::kScrollSpeedKeyword), 3);
    EXPECT_EQ(number_reply(kbd::kGetFLockAtStartupEvent, kbd::kFLockKeyword), 1);
    EXPECT_EQ(number_reply(kbd::kGetKeyTypeEvent, kbd::kActionTypeKeyword, {key(2)}), 3);
    EXPECT_EQ(bytes_reply(kbd::kGetKeyURLEvent, kbd::kURLKeyword, {key(1)}),
              bytes_of(std::string("https://example.com/a\0", 22)));
    EXPECT_EQ(bytes_reply(kbd::kGetKeyFileEvent, kbd::kFileAliasKeyword, {key(0)}), alias);
}

TEST_F(KbdProcessTest, StartUpAgainstSimulatedKeyboardsFillsTheVersionRecord) {
    start_driver();
    // The first keyboard driver understands only the presence flag: its answer is what later services get.
    const std::string first = attach(
        {"keyboard", "100", "--driver-version", "0x0120", "--driver-beta", "2", "--understands", "0x1"});
    // This keyboard's version 0x0130 does not reach the record. The record keeps the first
    // keyboard's 0x0120 and beta 2.
    const std::string second = attach({"keyboard", "101", "--driver-version", "0x0130", "--type", "1"});
    attach({"trackdeck-nub", "200", "--type", "3", "--interface", "0x0111"});
    // The record takes 0x0140 from this base, not 0x0150 from the old base attached after it.
    attach({"base", "300", "--type", "5", "--driver-version", "0x0140"});
    attach({"old-base", "301", "--type", "4", "--driver-version", "0x0150"});
    // Message level 100: the info flag goes to every service too.
    corvane::test::write_text_file(root.home() / ".config/corvane/Preferences/KeyDeck Background.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                   "<key>MessageLevel</key><integer>100</integer></dict></plist>");
    // The preference file is written before the agent starts, so the message level is in force
    // during start-up.
    start_agent();
    ASSERT_TRUE(agent_serving()) << corvane::test::read_text_file(agent_output);

    const auto record = kbd::keyboard_version_info::decode(
        bytes_reply(kbd::kGetKeyboardInfoEvent, kbd::kKeyboardInfoKeyword));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->driver_version, 0x0120);
    EXPECT_EQ(record->driver_beta_version, 2);
    EXPECT_EQ(record->td_driver_version, 0x0180);
    EXPECT_EQ(record->base_driver_version, 0x0140);
    // The four listed are the two keyboards and the two bases, without the nub. The list below
    // runs newest first and ends with a zero.
    EXPECT_EQ(record->num_kybds, 4);
    EXPECT_EQ(record->flags, kbd::kDriverVersionRecorded | kbd::kTDDriverVersionRecorded |
                                 kbd::kTDDriverVersionMismatch | kbd::kBaseDriverVersionRecorded |
                                 0x00010000 | 0x00020000 | 0x00080000 | 0x00100000);
    EXPECT_EQ(std::vector<uint32_t>(record->kbd_id_list.begin(), record->kbd_id_list.begin() + 5),
              (std::vector<uint32_t>{301, 300, 101, 100, 0}));
    // Index 3 is the fourth entry, keyboard 100. Its keyboardID is read little-endian from bytes
    // 16 and 17.
    const auto device = bytes_reply(kbd::kGetKeyboardDeviceInfoEvent, kbd::kDeviceInfoKeyword,
                                    {{kbd::kDeviceIndexKeyword, Descriptor::int16(3)}});
    ASSERT_EQ(device.size(), 20u);
    EXPECT_EQ(device[16] | (device[17] << 8), 100); // keyboardID of the oldest listed keyboard

    // The trailing space stops a longer value that begins with 0x1 from matching. Both keyboards
    // must show it.
    EXPECT_NE(dump_line(first, "agent flags").find("agent flags 0x1 "), std::string::npos);
    EXPECT_NE(dump_line(second, "agent flags").find("agent flags 0x1 "), std::string::npos);
    const std::string output = corvane::test::read_text_file(agent_output);
    // substr(2) drops the "0x" the service ID already has, because the log line adds its own:
    // "0x1001" appears as "(0x1001)".
    EXPECT_NE(output.find("KeyDeck Background: New Keyboard Added (0x" + first.substr(2) + ")\n"),
              std::string::npos)
        << output;

    // A keyboard that goes away leaves the list.
    simctl({"kbd-detach", second});
    EXPECT_TRUE(eventually([&] {
        const auto now = kbd::keyboard_version_info::decode(
            bytes_reply(kbd::kGetKeyboardInfoEvent, kbd::kKeyboardInfoKeyword));
        return now && now->num_kybds == 3;
    }));
}

TEST_F(KbdProcessTest, EachProgrammableKeyTypeActsThroughTheDriverAndTheWorkspace) {
    start_driver();
    const std::string keyboard = attach({"keyboard", "100"});
    start_agent();
    ASSERT_TRUE(agent_serving());
    const auto key = [](int16_t id) { return std::make_pair(kbd::kKeyIdKeyword, Descriptor::int16(id)); };
    const auto type = [](int16_t value) {
        return std::make_pair(kbd::kActionTypeKeyword, Descriptor::int16(value));
    };

    // URL: the recording xdg-open receives exactly the URL.
    ASSERT_EQ(result_of(kbd::kSetKeyURLEvent,
                        {key(0),
                         {kbd::kURLKeyword,
                          Descriptor::raw(bytes_of(std::string("https://example.com/kx?a=1\0", 27)))}}),
              0);
    // The set URL is checked in the driver's dump, under selector 0x2101, before the key is
    // pressed.
    EXPECT_NE(dump_line(keyboard, "selector 0x2101").find("= 0x0316"), std::string::npos);
    simctl({"kbd-press", keyboard, "22"});
    ASSERT_TRUE(eventually([&] { return lines_of(opened).size() == 1; }));
    // The URL is 26 characters plus a NUL. The opener's line holds it in brackets, without the
    // NUL.
    EXPECT_EQ(lines_of(opened)[0], "[https://example.com/kx?a=1]");

    // File: through the Finder stand-in, which opens it with xdg-open.
    const fs::path document = root.path() / "notes.txt";
    corvane::test::write_text_file(document, "notes");
    auto alias = workspace::make_alias(document);
    ASSERT_TRUE(alias.ok());
    corvane::test::ChildStreams finder_streams;
    finder_streams.output_file = root.path() / "finder.log";
    finder_streams.error_to_output = true;
    corvane::test::Child finder(corvane::test::built_program("corvane-finder"), {}, finder_streams);
    ASSERT_TRUE(finder.started());
    ASSERT_TRUE(eventually([&] {
        ae::RegistryProcessSource source(transport_registry());
        return ae::ProcessManager(source).find_process_by_signature(fourcc("FNDR")).ok();
    }));
    ASSERT_EQ(result_of(kbd::kSetKeyFileEvent, {key(1), {kbd::kFileAliasKeyword, Descriptor::raw(*alias)}}),
              0);
    simctl({"kbd-press", keyboard, "16"});
    ASSERT_TRUE(eventually([&] { return lines_of(opened).size() == 2; }));
    // The expected path is canonical, so symlinks in the root path cause no mismatch.
    EXPECT_EQ(lines_of(opened)[1], "[" + fs::canonical(document).string() + "]");
    (void)finder.stop(SIGTERM);

    // Eject and middle click are the driver's: the behaviour values reach it and it acts on them.
    ASSERT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(3), type(2)}), 0);
    ASSERT_EQ(result_of(kbd::kSetKeyTypeEvent, {key(2), type(3)}), 0);
    EXPECT_NE(dump_line(keyboard, "selector 0x2103").find("= 0x0112"), std::string::npos);
    EXPECT_NE(dump_line(keyboard, "selector 0x2105").find("= 0x07f0"), std::string::npos)
        << dump_line(keyboard, "selector 0x2105");
    // kbd-press's own output reports the eject, so no polling is needed.
    EXPECT_NE(simctl({"kbd-press", keyboard, "69"}).find("ejected"), std::string::npos);

    // Swap scroll: the agent flips the direction in the driver.
    EXPECT_NE(dump_line(keyboard, "selector 0x2100").find("= 0x0344"), std::string::npos);
    simctl({"kbd-press", keyboard, "68"});
    EXPECT_TRUE(eventually([&] {
        return dump_line(keyboard, "scroll direction").find("scroll direction 1") != std::string::npos;
    }));

    // After a restart the agent has the same settings and gives them to a newly attached keyboard.
    EXPECT_EQ(stop_agent(), 0);
    // The later keyboard is attached only after the restart, so its values come from the settings
    // the new agent read back. The first check is polled while the agent handles the attach.
    start_agent();
    ASSERT_TRUE(agent_serving());
    const std::string later = attach({"keyboard", "101"});
    EXPECT_TRUE(eventually(
        [&] { return dump_line(later, "selector 0x2103").find("= 0x0112") != std::string::npos; }));
    EXPECT_NE(dump_line(later, "selector 0x2105").find("= 0x07f0"), std::string::npos);
    EXPECT_NE(dump_line(later, "selector 0x2102").find("= 0x0310"), std::string::npos);
    simctl({"kbd-press", later, "22"});
    // A third opened line shows that the URL key survives the restart on a keyboard attached
    // later.
    ASSERT_TRUE(eventually([&] { return lines_of(opened).size() == 3; }));
    EXPECT_EQ(lines_of(opened)[2], "[https://example.com/kx?a=1]");
}

TEST_F(KbdProcessTest, BrowserKeysPostToTheFrontBrowserAndLogOutIsRecorded) {
    start_driver();
    const std::string keyboard = attach({"keyboard", "100"});
    start_agent();
    ASSERT_TRUE(agent_serving());
    // A browser registered last is in front.
    ae::ProcessIdentity identity;
    // This transport, registered in the test process after the agent started, must stay alive in
    // browser until the key presses below are handled.
    identity.signature = fourcc("sfri");
    identity.name = "Safari";
    auto browser = ae::Transport::create(loop, identity);
    ASSERT_TRUE(browser.ok());

    simctl({"kbd-press", keyboard, "5"});
    const fs::path record = runtime / "workspace-record.log";
    // The test waits for at least six lines and then compares the whole record, so any extra
    // action fails. The key-ups come in the reverse order of the key-downs.
    ASSERT_TRUE(eventually([&] { return lines_of(record).size() >= 6; }));
    EXPECT_EQ(lines_of(record), (std::vector<std::string>{"key down 55 0", "key down 58 0", "key down 11 66",
                                                          "key up 11 66", "key up 58 0", "key up 55 0"}));

    simctl({"kbd-press", keyboard, "66"});
    // Log-out shows up as a system request in the transport's registry, not in the workspace
    // record.
    ASSERT_TRUE(eventually([&] {
        auto requests = ae::read_system_requests(transport_registry());
        return requests.ok() && requests->size() == 1;
    }));
    EXPECT_EQ(ae::read_system_requests(transport_registry())->at(0).event_id, ae::kAELogOut);
}

TEST_F(KbdProcessTest, FLockIsShownAndKeptForKeyboardsAttachedLater) {
    start_driver();
    const std::string keyboard = attach({"keyboard", "100"});
    start_agent();
    ASSERT_TRUE(agent_serving());
    // F-Lock is toggled on the driver's side, and the agent reacts in its own process, so the
    // display log is polled.
    simctl({"kbd-flock", keyboard});
    const fs::path display = runtime / "keydeck-display.log";
    ASSERT_TRUE(eventually([&] { return lines_of(display).size() >= 2; }));
    EXPECT_EQ(lines_of(display)[0], "overlay open 432 508 592 628");
    // rfind from position 0 matches only at the start, so this is a prefix check and the rest of
    // the line is not compared.
    EXPECT_EQ(lines_of(display)[1].rfind("overlay draw FLockOff.png 1.00 at ", 0), 0u);
    const std::string later = attach({"keyboard", "101"});
    // The keyboard attached afterwards is polled until its dump shows the F-Lock state the agent
    // kept.
    EXPECT_TRUE(
        eventually([&] { return dump_line(later, "F-Lock").find("F-Lock off") != std::string::npos; }));
}

} // namespace
} // namespace corvane::keyboard_agent::test
