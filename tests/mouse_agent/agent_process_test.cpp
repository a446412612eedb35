// trackdeck-background as a real process against corvane-simdriverd and a stand-in for the pane's host,
// in a private root: start-up, activation, events, the timer on the agent's test clock, session switches,
// the Apple-event service and the shutdown, each checked through the driver's dump, Apple-event replies and
// the diagnostic log.
#include "agent_fixture.h"
#include "driverapi/driver_channel.h"
#include "driverapi/driver_messages.h"
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "loop_fixture.h"
#include "platform/ae/registry.h"
#include "platform/base/packed.h"
#include "platform/base/seqpacket_socket.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "program_runner.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using base::fourcc;
using corvane::test::SimDriver;
using enum driverapi::BackgroundEventType;
using enum driverapi::MessageCode;

// A code or event type as simctl and the diagnostic lines write it.
std::string text(uint32_t number) {
    return std::to_string(number);
}

constexpr char kUrlHex[] = "687474703a2f2f6578616d706c652e636f6d2f"; // "http://example.com/", 19 bytes
constexpr char kTrailerEnd[] = "End of TrackDeck Background.app Diagnostic Report";

// Whether any line holds `text`.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return find_containing(lines, text).has_value();
}

class AgentProcessTest : public AgentProcessFixture {
protected:
    ~AgentProcessTest() override {
        agent.reset();
        pane.reset();
    }

    void start_pane(const std::string& answer) {
        pane = std::make_unique<PanePeer>(root.path(), answer);
        ASSERT_TRUE(pane->ready());
    }
    // Start-up is over once the agent answers Apple events: it serves them only from its run loop.
    [[nodiscard]] bool agent_serving() {
        return eventually([&] { return client().ask_short(fourcc("gbac")).has_value(); });
    }
    [[nodiscard]] bool agent_active(int16_t wanted = 1) {
        return eventually([&] { return client().ask_short(fourcc("gbac")) == wanted; });
    }
    [[nodiscard]] std::vector<std::string> dump() const { return driver->dump(); }
    [[nodiscard]] corvane::test::ProgramRun aesend(const std::vector<std::string>& words) const {
        return corvane::test::run_program(corvane::test::built_program("corvane-aesend"), words);
    }

    const fs::path user_prefs_file = root.home() / ".config/corvane/Preferences/com.corvane.trackdeck.plist";
    std::unique_ptr<PanePeer> pane;
};

TEST_F(AgentProcessTest, ADriverOfAnotherVersionIsRefusedAndTheShutdownStillRuns) {
    start_driver();
    struct Case {
        std::string version;
        std::string stage;
        std::string output;
    };
    const Case cases[] = {
        {"0x0300", "2",
         "TrackDeck Background: Driver version mismatch.\n\t\t\tDriver Version: 0x300(0x2)\n    App Version: "
         "0x300(0x1)\n"},
        {"0x0301", "1",
         "TrackDeck Background: Driver version mismatch.\n\t\t\tDriver Version: 0x301(0x1)\n    App Version: "
         "0x300(0x1)\n"},
    };
    for (const auto& item : cases) {
        fs::remove(diag_file);
        simctl({"version", item.version});
        simctl({"stage", item.stage});
        start_agent();
        EXPECT_EQ(agent->wait_exit(), 229) << item.version;
        EXPECT_EQ(agent->output(), workspace_line() + item.output);
        const auto lines = diag();
        const auto checked = find_containing(lines, "Checking driver version");
        ASSERT_TRUE(checked) << item.version;
        EXPECT_FALSE(contains(lines, "Initializing AE Handlers"));
        // The shutdown released the driver for the fallback user, closed the connection and wrote the
        // trailer.
        const auto cleared = find_containing(lines, "TrackDeck Background: Clearing UID from 1", *checked);
        ASSERT_TRUE(cleared);
        EXPECT_TRUE(find_containing(lines, kTrailerEnd, *cleared));
        EXPECT_EQ(lines.back(), ">>>>>>>>>>>>>>>><<<<<<<<<<<<<<<");
        EXPECT_TRUE(
            eventually([&] { return dump_line("clients:").find("connections 0") != std::string::npos; }));
    }
}

TEST_F(AgentProcessTest, WithoutADriverStartUpEndsWith10010) {
    start_agent();
    EXPECT_EQ(agent->wait_exit(), 230);
    // The channel names the step that failed, then the agent says what it means.
    EXPECT_EQ(agent->output(),
              workspace_line() +
                  "Unable to get Master Port\nTrackDeck Background: could not connect to driver\n");
    const auto lines = diag();
    const auto connecting = find_containing(lines, "Connecting to Driver");
    ASSERT_TRUE(connecting);
    EXPECT_TRUE(find_containing(lines, kTrailerEnd, *connecting));
    EXPECT_FALSE(contains(lines, "Clearing UID"));
}

// Started before the driver with --wait-for-driver, the agent serves the pane, is not active, and attaches
// once the driver's registry answers (tried again every 2 s of its clock); the log's times are its clock's.
TEST_F(AgentProcessTest, WaitingForTheDriverItAttachesWhenTheDriverAppears) {
    start_pane("1");
    start_agent({"--wait-for-driver"});
    ASSERT_TRUE(agent_serving()) << agent->output();
    EXPECT_EQ(client().ask_short(fourcc("gbac")), 0);
    EXPECT_EQ(agent->output(), workspace_line() + "TrackDeck Background: waiting for the driver\n");
    EXPECT_TRUE(has_line(diag(), "Waiting for the driver"));

    start_driver();
    EXPECT_EQ(clock().advance(1999), "ok 1999");
    EXPECT_EQ(client().ask_short(fourcc("gbac")), 0);
    EXPECT_EQ(clock().advance(1), "ok 2000");
    ASSERT_TRUE(agent_active()) << agent->output();
    EXPECT_EQ(dump_line("global item 9 "), "  global item 9 (4 bytes): 2c 01 00 00");
    EXPECT_EQ(pane->received(), std::vector<std::string>{"bact"});
    const std::string stamp =
        "(" + std::string(uid.size() < 3 ? 3 - uid.size() : 0, '0') + uid + ") 00:00:02.0:";
    const auto lines = diag();
    for (const std::string& expected : {stamp + "TrackDeck Background: Driver attached again",
                                        stamp + "TrackDeck Background: Setting UID to " + uid,
                                        stamp + "TrackDeck Background: Background App Activating"})
        EXPECT_TRUE(has_line(lines, expected)) << expected;

    agent->send_signal(SIGTERM);
    EXPECT_EQ(agent->wait_exit(), 0);
    EXPECT_EQ(agent->output(), workspace_line() + "TrackDeck Background: waiting for the driver\n" +
                                   "TrackDeck Background: attached to the driver again\n");
}

TEST_F(AgentProcessTest, ItsOwnUsersIdentityEventActivatesItWithTheDefaultsInTheDriver) {
    start_driver();
    simctl({"attach", "0x4d2", "0x400"});
    simctl({"adb-add"});
    // Queued before the agent ran: read at start-up and never acted on.
    simctl({"queue", text(kEventLaunchUrl), kUrlHex});
    start_pane("1");
    start_agent();
    ASSERT_TRUE(agent_active()) << agent->output();

    EXPECT_EQ(dump_line("active user:").substr(0, 15 + uid.size()), "  active user: " + uid);
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    EXPECT_EQ(dump_line("global item 9 "), "  global item 9 (4 bytes): 2c 01 00 00");
    EXPECT_EQ(corvane::test::dump_counter(dump(), "firmware calls"), 1u);
    EXPECT_GT(corvane::test::dump_counter(dump(), "device descriptors"), 0u);
    EXPECT_EQ(pane->received(), std::vector<std::string>{"bact"});

    auto lines = diag();
    for (const std::string& expected : std::vector<std::string>{
             "TrackDeck Background - UID = " + uid + ", user session is active, getuid() is " + uid,
             "TrackDeck Background: Setting UID to " + uid,
             "TrackDeck Background: UID Event with uid=" + uid + ", action=" + text(kCodeUserIdentity),
             "TrackDeck Background:   (background_uid=" + uid + ", user_session_active=true)",
             "TrackDeck Background: Background App Activating",
         })
        EXPECT_EQ(count_containing(lines, expected), 1u) << expected;
    for (const char* progress : {"Initializing AE Handlers", "Installing Appset Timer",
                                 "Updaing ADBID32 Firmware", "Setting Device Descriptors"})
        EXPECT_TRUE(has_line(lines, progress)) << progress;
    EXPECT_FALSE(contains(lines, "Launching URL"));

    // Another user's confirmation changes nothing beyond its two lines.
    simctl({"notify", text(kCodeUserIdentity), std::to_string(getuid() + 1000)});
    settle();
    // The driver asks for claims again: the claim brings code 14 for this user, and the preferences are
    // loaded again, while the device descriptors went to the driver once in this run.
    simctl({"claim"});
    ASSERT_TRUE(eventually([&] { return pane->count("bact") == 2; }));
    settle();
    lines = diag();
    EXPECT_EQ(count_containing(lines, "UID Event with uid=" + std::to_string(getuid() + 1000) +
                                          ", action=" + text(kCodeUserIdentity)),
              1u);
    EXPECT_EQ(count_containing(lines, "UID Event with uid=" + uid + ", action=" + text(kCodeClaimAgain)), 1u);
    EXPECT_EQ(count_containing(lines, "Setting UID to " + uid), 2u);
    EXPECT_EQ(count_containing(lines, "Background App Activating"), 2u);
    EXPECT_EQ(count_containing(lines, "Reading Preference file"), 2u);
    EXPECT_EQ(count_containing(lines, "Setting Device Descriptors"), 1u);
    EXPECT_EQ(corvane::test::dump_counter(dump(), "firmware calls"), 1u);
}

TEST_F(AgentProcessTest, DriverEventsWaitForActivationAndTheQueueIsReadEveryTenSeconds) {
    write_session(getuid(), false);
    start_driver();
    start_pane("1");
    start_agent();
    ASSERT_TRUE(agent_serving()) << agent->output();
    EXPECT_TRUE(contains(diag(), "user session is inactive"));
    EXPECT_FALSE(contains(diag(), "Setting UID to"));

    // Not active yet: the message and the queued event's notice are ignored.
    simctl({"notify", text(kCodeMiceChanged)});
    simctl({"queue", text(kEventLaunchUrl), kUrlHex});
    settle();
    EXPECT_EQ(pane->count("UPDt"), 0u);
    EXPECT_FALSE(contains(diag(), "Updating Mice"));
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 1 events (dropped 0)");

    write_session(getuid(), true);
    ASSERT_TRUE(agent_active());
    EXPECT_TRUE(contains(diag(), "TrackDeck Background: User Session Activated"));
    // What was queued while nobody was active never reaches the user who becomes active.
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    simctl({"queue", text(kEventLaunchUrl), kUrlHex});

    // Queued while active: the event is read and dispatched.
    EXPECT_EQ(clock().advance(10800), "ok 10800");
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    auto lines = diag();
    EXPECT_TRUE(has_line(lines, "Launching URL"));
    // While active, the notice of a queued event reads the queue at once, and each event is dispatched
    // by its type: its progress line, then its handler, which gets its own copy of a required payload.
    struct Queued {
        std::vector<std::string> words;
        std::vector<std::string> lines; // the new diagnostic lines, each contained in its line
    };
    const Queued queued[] = {
        {{"queue", text(kEventHomePage)}, {"Opening Home Page"}},
        {{"queue", text(kEventPasteText), "616263"}, {"Paste Text"}},
        {{"queue", text(kEventLaunchUrl)}, {"Launching URL"}}, // a required payload is missing: the line only
        {{"queue", text(kEventPopupMenu)}, {"Popup Menu"}},
        {{"queue", text(kEventLowBatteryTimes)}, {"Getting Low Battery Times"}},
        {{"queue", text(kEventHorizontalScrolling)}, {"Horizontal Scrolling Changed"}},
        {{"queue", text(kCodeClaimAgain)}, {}}, // identity codes mean nothing from the queue
        {{"queue", "4"}, {}},
    };
    for (const auto& item : queued) {
        const std::size_t before = diag().size();
        simctl(item.words);
        settle();
        const auto after = diag();
        ASSERT_EQ(after.size() - before, item.lines.size()) << item.words[1];
        for (std::size_t index = 0; index < item.lines.size(); ++index)
            EXPECT_NE(after[before + index].find(item.lines[index]), std::string::npos)
                << after[before + index];
        EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)") << item.words[1];
    }

    // A failed read ends quietly; the next notice reads again.
    simctl({"fail", "selector", "4"});
    simctl({"queue", text(kEventHomePage)});
    settle();
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 1 events (dropped 0)");
    simctl({"notify", text(kCodeEventsQueued)});
    settle();
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    EXPECT_EQ(count_containing(diag(), "Opening Home Page"), 2u);

    // While active, messages are handled at once.
    simctl({"notify", text(kCodeMiceChanged)});
    simctl({"notify", text(kEventChord)});
    ASSERT_TRUE(eventually([&] { return pane->count("UPDt") == 1 && pane->count("cord") == 1; }));
    lines = diag();
    EXPECT_TRUE(has_line(lines, "Updating Mice"));
    EXPECT_TRUE(has_line(lines, "Chord Event"));
}

TEST_F(AgentProcessTest, TheFallbackReadComesAtOnceAfterHoursOfWaiting) {
    write_session(getuid(), false);
    start_driver();
    start_pane("1");
    start_agent();
    ASSERT_TRUE(agent_serving()) << agent->output();
    // Two hours of ticks while away: more than a 16-bit count holds.
    EXPECT_EQ(clock().advance(2 * 60 * 60 * 1000), "ok 7200000");
    write_session(getuid(), true);
    ASSERT_TRUE(agent_active());
    simctl({"queue", text(kEventLaunchUrl), kUrlHex});
    EXPECT_EQ(clock().advance(200), "ok 7200200");
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    EXPECT_TRUE(has_line(diag(), "Launching URL"));
}

TEST_F(AgentProcessTest, ASessionSwitchAsksThePaneSavesOnlyWhenToldAndHandsTheDriverOver) {
    struct Case {
        std::string answer;
        bool saves;
    };
    const Case cases[] = {{"1", true}, {"0", false}, {"none", false}, {"die", false}};
    for (const auto& item : cases) {
        SCOPED_TRACE("the pane answers " + item.answer);
        fs::remove(user_prefs_file);
        fs::remove(diag_file);
        write_session(getuid(), true);
        start_driver();
        start_pane(item.answer);
        start_agent();
        ASSERT_TRUE(agent_active()) << agent->output();

        // The user changes the chording speed in the driver (as the pane would): 450.
        {
            auto services = iokit::make_socket_driver_services();
            driverapi::DriverChannel channel(*services);
            std::array<uint8_t, 4> speed = {0xc2, 0x01, 0x00, 0x00};
            ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed,
                                                    driverapi::ItemDirection::Write, speed),
                      1);
        }

        write_session(getuid(), false);
        ASSERT_TRUE(eventually([&] { return dump_line("active user:").starts_with("  active user: none"); }));
        EXPECT_TRUE(agent_active(0));
        EXPECT_EQ(pane->count("bdac"), 1u);
        auto lines = diag();
        EXPECT_TRUE(contains(lines, "TrackDeck Background: User Session & Background App Dectivated"));
        EXPECT_EQ(contains(lines, "TrackDeck Background:   (writing prefs)"), item.saves);
        EXPECT_TRUE(contains(lines, "TrackDeck Background: Clearing UID from " + uid));
        EXPECT_EQ(fs::exists(user_prefs_file), item.saves);
        if (item.saves) {
            cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
            const cf::Value saved = preferences.copy_value(
                "TDPrefData", "com.corvane.trackdeck", cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
            const cf::Dictionary* data = saved.as_dictionary();
            ASSERT_NE(data, nullptr);
            const cf::Dictionary* system = data->get("SystemWideData").as_dictionary();
            ASSERT_NE(system, nullptr);
            EXPECT_EQ(system->get("ChordingSpeedData").as_integer(), 450);
        }

        // While away, the driver's confirmation of this user is handed back at once.
        simctl({"notify", text(kCodeUserIdentity), uid});
        settle();
        EXPECT_EQ(count_containing(diag(), "Clearing UID from " + uid), 2u);

        // Back in front: claimed again and active once the driver confirms. A pane that died is started
        // again and hears of this activation only.
        const std::size_t activations_told = item.answer == "die" ? 1 : 2;
        if (item.answer == "die")
            start_pane("1");
        write_session(getuid(), true);
        ASSERT_TRUE(agent_active());
        EXPECT_EQ(dump_line("active user:").substr(0, 15 + uid.size()), "  active user: " + uid);
        EXPECT_TRUE(eventually([&] { return pane->count("bact") == activations_told; }));

        agent->send_signal(SIGTERM);
        EXPECT_EQ(agent->wait_exit(), 0);
        pane.reset();
        driver.reset();
    }
}

TEST_F(AgentProcessTest, ThePanesRequestsAreAnsweredFromAnotherProcess) {
    start_driver();
    simctl({"attach", "0x4d2", "0x400"});
    start_pane("1");
    start_agent();
    ASSERT_TRUE(agent_active()) << agent->output();

    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"CTKX", "tdkx", "gbac", "--wait"}, "----: shor 1\n"},
        {{"CTKX", "tdkx", "rdpf", "--wait"}, "----: shor 0\n"},
        {{"CTKX", "tdkx", "rdpf", "data:shor=3", "--wait"}, "----: shor 0\n"},
    };
    for (const auto& item : cases) {
        const auto run = aesend(item.words);
        EXPECT_EQ(run.exit_status, 0) << item.words[2] << run.err;
        EXPECT_EQ(run.out, item.out) << item.words[2];
    }

    // The mouse information: the driver's 180-byte record.
    const auto minf = aesend({"CTKX", "tdkx", "minf", "--wait"});
    EXPECT_TRUE(minf.out.starts_with("mous: **** 180 bytes ")) << minf.out;
    auto reply = client().ask(fourcc("tdkx"), fourcc("minf"));
    ASSERT_TRUE(reply);
    auto bytes = reply->get_bytes(fourcc("mous"));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 180u);
    base::ByteReader reader(*bytes);
    const auto info = driverapi::mouse_version_info::read_from(reader);
    EXPECT_EQ(info.version, 0x0300);
    EXPECT_EQ(info.num_mice, 1);
    EXPECT_EQ(info.mice[0].unique_id, 0x4d2u);

    // Restoring the acceleration defaults leaves the user's chording speed alone; writing stores it.
    auto services = iokit::make_socket_driver_services();
    driverapi::DriverChannel channel(*services);
    const std::string default_acceleration = dump_line("global item 2 ");
    std::array<uint8_t, 5> levels = {9, 9, 9, 9, 9};
    ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalAcceleration,
                                            driverapi::ItemDirection::Write, levels),
              1);
    std::array<uint8_t, 4> speed = {0xc2, 0x01, 0x00, 0x00};
    ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed,
                                            driverapi::ItemDirection::Write, speed),
              1);
    EXPECT_EQ(dump_line("global item 2 "), "  global item 2 (5 bytes): 09 09 09 09 09");
    EXPECT_EQ(aesend({"CTKX", "tdkx", "rdpf", "data:shor=2", "--wait"}).out, "----: shor 1\n");
    EXPECT_EQ(dump_line("global item 2 "), default_acceleration);
    EXPECT_EQ(dump_line("global item 9 "), "  global item 9 (4 bytes): c2 01 00 00");
    EXPECT_FALSE(fs::exists(user_prefs_file));
    EXPECT_EQ(aesend({"CTKX", "tdkx", "wprf", "--wait"}).out, "----: shor 1\n");
    EXPECT_TRUE(fs::exists(user_prefs_file));
    // A save that cannot reach the folder answers 0, and the file stays as it was.
    speed = {0x2d, 0x01, 0x00, 0x00};
    ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed,
                                            driverapi::ItemDirection::Write, speed),
              1);
    const std::string saved = corvane::test::read_text_file(user_prefs_file);
    {
        corvane::test::ReadOnlyFolder read_only(user_prefs_file.parent_path());
        ASSERT_TRUE(read_only.held());
        EXPECT_EQ(aesend({"CTKX", "tdkx", "wprf", "--wait"}).out, "----: shor 0\n");
    }
    EXPECT_EQ(corvane::test::read_text_file(user_prefs_file), saved);
    EXPECT_TRUE(contains(diag(), "TrackDeck Background: the preferences were not saved"));

    // The menu-bar extra's wish is taken with or without its parameter (what it shows is tested with
    // the extra itself).
    EXPECT_EQ(aesend({"CTKX", "tdkx", "mnex", "data:shor=1"}).exit_status, 0);
    EXPECT_EQ(aesend({"CTKX", "tdkx", "mnex"}).exit_status, 0);
}

TEST_F(AgentProcessTest, QuitAndSigtermRunTheShutdownInOrder) {
    const std::string methods[] = {"quit event", "SIGTERM"};
    for (const auto& method : methods) {
        SCOPED_TRACE(method);
        fs::remove(diag_file);
        start_driver();
        start_pane("1");
        start_agent();
        ASSERT_TRUE(agent_active()) << agent->output();
        if (method == "SIGTERM")
            agent->send_signal(SIGTERM);
        else
            EXPECT_EQ(aesend({"CTKX", "aevt", "quit"}).exit_status, 0);
        EXPECT_EQ(agent->wait_exit(), 0);
        EXPECT_EQ(agent->output(), workspace_line());

        const auto lines = diag();
        const auto cleared = find_containing(lines, "TrackDeck Background: Clearing UID from " + uid);
        ASSERT_TRUE(cleared);
        ASSERT_GE(lines.size(), *cleared + 5);
        const std::vector<std::string> trailer(lines.end() - 4, lines.end());
        EXPECT_EQ(trailer[0], " ");
        EXPECT_EQ(trailer[2], kTrailerEnd);
        EXPECT_EQ(trailer[3], ">>>>>>>>>>>>>>>><<<<<<<<<<<<<<<");
        EXPECT_TRUE(dump_line("active user:").starts_with("  active user: none"));
        EXPECT_TRUE(
            eventually([&] { return dump_line("clients:").find("connections 0") != std::string::npos; }));
        pane.reset();
        driver.reset();
    }
}

TEST_F(AgentProcessTest, InstalledUnderAnyPrefixItRunsFromBinAndFindsItsBundle) {
    const fs::path prefix = root.path() / "prefix";
    const auto installed = [&] {
        // CMake finds its own modules through PATH, which this fixture empties of programs.
        corvane::test::ScopedEnv path("PATH", "/usr/local/bin:/usr/bin:/bin");
        return corvane::test::run_program(CORVANE_CMAKE_COMMAND,
                                          {"--install", CORVANE_BUILD_FOLDER, "--prefix", prefix.string()});
    }();
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
    const fs::path program = prefix / "bin/trackdeck-background";
    ASSERT_TRUE(fs::is_symlink(program));

    start_driver();
    start_pane("1");
    agent = std::make_unique<ChildProcess>(program,
                                           std::vector<std::string>{"--test-clock", clock_socket.string()},
                                           root.path() / "agent-output");
    ASSERT_TRUE(agent_active()) << agent->output();
    // The shipped defaults and device bundle of the installed tree reached the driver.
    EXPECT_EQ(dump_line("global item 9 "), "  global item 9 (4 bytes): 2c 01 00 00");
    EXPECT_GT(corvane::test::dump_counter(dump(), "device descriptors"), 0u);
    EXPECT_EQ(aesend({"CTKX", "aevt", "quit"}).exit_status, 0);
    EXPECT_EQ(agent->wait_exit(), 0);
    EXPECT_EQ(agent->output(), workspace_line());
}

TEST_F(AgentProcessTest, ARefusedClaimIsSaidOnceWithItsRemedy) {
    // No session information: the agent claims uid 1, which the driver takes only from root. Whoever runs
    // the test, the driver also fails the next two claims on request.
    fs::remove(session_file);
    start_driver();
    start_agent();
    ASSERT_TRUE(agent_serving()) << agent->output();
    for (int round = 0; round < 2; ++round) {
        simctl({"fail", "selector", "4"});
        simctl({"claim"});
        settle();
        settle();
    }
    const std::string said =
        "TrackDeck Background: the driver did not accept the claim for uid 1, so the user's settings are not "
        "loaded; without a session plug-in (FastUserSwitch.bundle in the agent's resources) the agent claims "
        "uid 1, which the driver takes only when started with --allow-fallback-user (corvane-simdriverd) or "
        "from root\n";
    // Beside the channel's own line for each failed request.
    const std::string output = agent->output();
    EXPECT_EQ(output.find(workspace_line()), 0u);
    const std::size_t at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.find(said, at + 1), std::string::npos) << output;
    EXPECT_EQ(count_containing(diag(), "Setting UID to 1"), 3u);
    EXPECT_EQ(count_containing(diag(), "the driver did not accept the claim for uid 1"), 1u);
}

TEST_F(AgentProcessTest, OneAgentPerUserUntilTheFirstEndsEvenByKill9) {
    start_driver();
    start_pane("1");
    start_agent();
    ASSERT_TRUE(agent_active()) << agent->output();

    ChildProcess second(install.executable(), {"--test-clock", (root.path() / "second.sock").string()},
                        root.path() / "second-output");
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.output(), "TrackDeck Background: already running for this user (pid " +
                                   std::to_string(agent->pid()) + ")\n");
    EXPECT_EQ(client().ask_short(fourcc("gbac")), 1) << "the first one serves on";
    EXPECT_EQ(dump_line("active user:").substr(0, 15 + uid.size()), "  active user: " + uid);

    agent->send_signal(SIGKILL);
    EXPECT_EQ(agent->wait_exit(), 128 + SIGKILL);
    start_agent();
    EXPECT_TRUE(agent_serving()) << agent->output();
}

// Out of descriptors, the agent's Apple-event listener pauses instead of spinning, says so a few times,
// and serves again once descriptors are free.
TEST_F(AgentProcessTest, ShortOfDescriptorsTheAgentPausesItsListenerAndServesAgainAfterwards) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers check pointers through a pipe, which fails at the descriptor limit";
#endif
    start_driver();
    start_agent();
    ASSERT_TRUE(agent_active()) << agent->output();
    auto registry = ae::Registry::open();
    ASSERT_TRUE(registry.ok());
    auto processes = registry->processes();
    ASSERT_TRUE(processes.ok());
    const auto found = std::find_if(processes->begin(), processes->end(),
                                    [&](const ae::ProcessInfo& info) { return info.pid == agent->pid(); });
    ASSERT_NE(found, processes->end());

    // Room for two more descriptors than the agent holds now (what `prlimit --nofile` does).
    rlimit usual{};
    ASSERT_EQ(prlimit(agent->pid(), RLIMIT_NOFILE, nullptr, &usual), 0);
    const rlimit limit{corvane::test::open_descriptors(agent->pid()) + 2, usual.rlim_max};
    ASSERT_EQ(prlimit(agent->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    std::vector<base::UniqueFd> held;
    for (int made = 0; made < 8; ++made) {
        auto connected =
            base::seqpacket::connect_to(registry->socket_path(found->psn), base::seqpacket::Blocking::No);
        ASSERT_TRUE(connected.ok()) << std::strerror(connected.error);
        held.push_back(std::move(connected.fd));
    }
    const std::string refused = "ae: cannot accept a connection";
    ASSERT_TRUE(eventually([&] { return agent->output().find(refused) != std::string::npos; }))
        << agent->output();

    const auto count = [&] {
        const std::string output = agent->output();
        std::size_t lines = 0;
        for (auto at = output.find(refused); at != std::string::npos; at = output.find(refused, at + 1))
            ++lines;
        return lines;
    };
    const long ticks_before = corvane::test::cpu_ticks(agent->pid());
    const std::size_t lines_before = count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT((corvane::test::cpu_ticks(agent->pid()) - ticks_before) * 100, 5 * sysconf(_SC_CLK_TCK))
        << "under 5 % of one core";
    EXPECT_LE(count() - lines_before, 10u) << agent->output();

    held.clear();
    EXPECT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
}

} // namespace
} // namespace corvane::mouse_agent::test
