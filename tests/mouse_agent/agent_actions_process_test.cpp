// The agent's actions as a real process against corvane-simdriverd, in a private root with the headless
// workspace: buttons that open URLs, files and the home page and paste text, the active set following the
// front application, and the menus answered through the agent's --menus folder. What the agent did shows
// in a recording `xdg-open` first on PATH, the workspace record, the Apple-event registry and the
// driver's dump.
#include "agent_fixture.h"
#include "as_user.h"
#include "button_responses.h"
#include "driverapi/driver_channel.h"
#include "driverapi/driver_messages.h"
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "loop_fixture.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry.h"
#include "platform/ae/registry_process_source.h"
#include "platform/base/packed.h"
#include "platform/base/paths.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "platform/workspace/alias.h"
#include "program_runner.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using corvane::test::SimDriver;

constexpr long kRetryMilliseconds = 2000;

class AgentActionsTest : public AgentProcessFixture {
protected:
    AgentActionsTest() {
        ui_line = "ui: headless (menus answered through " + menus.string() + ")\n";
        fs::create_directories(menus);
        fs::create_directories(opener_folder);
        // The recording opener: one line per call, its argument count and each argument in brackets,
        // written at once so that a wait never sees half a line.
        const fs::path opener = opener_folder / "xdg-open";
        corvane::test::write_text_file(
            opener, "#!/bin/sh\nline=\"$#\"; for argument in \"$@\"; do line=\"$line [$argument]\"; done\n"
                    "printf '%s\\n' \"$line\" >> '" +
                        opened.string() + "'\n");
        fs::permissions(opener, fs::perms::owner_all);
    }
    ~AgentActionsTest() override {
        agent.reset();
        finder.reset();
    }

    // The driver, then the agent, active for this user.
    void start() {
        start_driver();
        start_agent({"--menus", menus.string()});
        ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; }))
            << agent->output();
    }
    void start_finder() {
        finder = std::make_unique<ChildProcess>(corvane::test::built_program("corvane-finder"),
                                                std::vector<std::string>{}, root.path() / "finder-output");
        ASSERT_TRUE(eventually([&] {
            return corvane::test::read_text_file(root.path() / "finder-output").find("running as") !=
                   std::string::npos;
        }));
    }
    void program(const std::vector<Bytes>& blocks) {
        auto services = iokit::make_socket_driver_services();
        driverapi::DriverChannel channel(*services);
        ASSERT_EQ(program_responses(channel, blocks), static_cast<int>(blocks.size()));
    }
    // This user's preferences: the right button opens `url`, and a chording speed the dump shows.
    static void store_right_button_url(const std::string& url) {
        const auto dict = [](std::initializer_list<std::pair<std::string, cf::Value>> entries) {
            cf::Value value = cf::Value::dictionary();
            for (const auto& [key, entry] : entries)
                value.as_dictionary()->set(key, entry);
            return value;
        };
        const cf::Value response = dict({{"ButtonLabel", cf::Value::string("Back")},
                                         {"Response", dict({{"LaunchURL", cf::Value::string(url)}})}});
        const cf::Value settings = dict(
            {{"ApplicationSetData",
              dict({{"Default",
                     dict({{"ApplicationName", cf::Value::string("Default")},
                           {"ButtonData", dict({{"RightButton", dict({{"No modifiers", response}})}})}})}})},
             {"SystemWideData", dict({{"ChordingSpeedData", cf::Value::integer(450)}})},
             {"PrefVersion", cf::Value::string("4.0.0")}});
        cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
        preferences.set_value("TDPrefData", settings, "com.corvane.trackdeck", cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        ASSERT_TRUE(preferences.synchronize("com.corvane.trackdeck", cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost));
    }
    void press(int button) { press_key(std::to_string(button)); }
    void press_key(const std::string& button) { simctl({"press", button}); }
    // SIGTERM: the agent stops in order, having said nothing but which window backend and workspace it
    // chose.
    void expect_clean_exit() {
        agent->send_signal(SIGTERM);
        EXPECT_EQ(agent->wait_exit(), 0);
        EXPECT_EQ(agent->output(), workspace_line());
    }
    void answer_menu(const std::string& line) {
        std::ofstream(menus / "answers", std::ios::app) << line << "\n";
    }

    [[nodiscard]] std::vector<std::string> opened_lines() const { return file_lines(opened); }
    [[nodiscard]] bool opened_count(std::size_t count) const {
        return eventually([&] { return opened_lines().size() == count; });
    }
    [[nodiscard]] std::vector<std::string> record_lines() const {
        return file_lines(*base::paths::user_runtime_dir() / "workspace-record.log");
    }
    [[nodiscard]] std::string shown() const { return corvane::test::read_text_file(menus / "shown"); }

    const fs::path opener_folder = root.path() / "opener";
    const fs::path opened = root.path() / "opened";
    corvane::test::ScopedEnv opener_path_env{"PATH", opener_folder.string() + ":/usr/bin:/bin"};
    const fs::path menus = root.path() / "menus";
    std::unique_ptr<ChildProcess> finder;
};

TEST_F(AgentActionsTest, ButtonsOpenUrlsFilesAndTheHomePage) {
    const fs::path document = root.path() / "Report 1.txt";
    corvane::test::write_text_file(document, "report\n");
    const auto alias = workspace::make_alias(document);
    ASSERT_TRUE(alias);
    {
        cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
        preferences.set_value("WWWHomePage", cf::Value::string("http://home.test/start?x=1"),
                              "com.corvane.internetconfig", cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        ASSERT_TRUE(preferences.synchronize("com.corvane.internetconfig", cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost));
    }
    start();
    const std::string no_zero = "http://example.test/nozero";
    program({url_response(8, 0, "Example", "http://example.test/a?b=c d"),
             dataspace_response(9, 0, "No Zero", driverapi::ACT_LAUNCH_URL,
                                Bytes(no_zero.begin(), no_zero.end())),
             simple_response(10, 0, "Home", driverapi::ACT_HOME_PAGE),
             file_response(11, 0, "Report", *alias)});

    struct Case {
        int button;
        std::string opened;
    };
    const Case cases[] = {
        {8, "1 [http://example.test/a?b=c d]"},
        {9, "1 [http://example.test/nozero]"},
        {10, "1 [http://home.test/start?x=1]"},
    };
    std::size_t count = 0;
    for (const Case& item : cases) {
        press(item.button);
        ASSERT_TRUE(opened_count(++count)) << item.button;
        EXPECT_EQ(opened_lines().back(), item.opened);
    }

    // Without a Finder the file is not opened; with one, the Finder comes to the front and opens it.
    press(11);
    settle();
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    start_finder();
    press(11);
    ASSERT_TRUE(opened_count(++count));
    EXPECT_EQ(opened_lines().back(), "1 [" + fs::canonical(document).string() + "]");
    auto registry = ae::Registry::open();
    ASSERT_TRUE(registry);
    ae::RegistryProcessSource source(*registry);
    const auto finder_psn = ae::ProcessManager(source).find_process_by_signature(base::fourcc("FNDR"));
    ASSERT_TRUE(finder_psn);
    EXPECT_EQ(registry->recorded_front(), *finder_psn);
    EXPECT_EQ(opened_lines().size(), count) << "one opening per press";

    const auto lines = file_lines(diag_file);
    for (const char* progress : {"Launching URL", "Opening Home Page", "Launching File"})
        EXPECT_TRUE(has_line(lines, progress)) << progress;
    expect_clean_exit();
}

TEST_F(AgentActionsTest, PastingPutsBothFlavoursOnTheClipboardBeforeTheChord) {
    start();
    program({paste_response(8, 0, "Greeting",
                            "Gr\xc3\xbc\xc3\x9f"
                            "e \xe2\x98\x83"),
             dataspace_response(9, 0, "Nothing", driverapi::ACT_PASTE_TEXT, Bytes{0}),
             dataspace_response(10, 0, "Not UTF-8", driverapi::ACT_PASTE_TEXT, Bytes{'a', 0xff, 0})});
    // A single zero byte and text that is not UTF-8 paste nothing.
    press(9);
    press(10);
    settle();
    EXPECT_TRUE(record_lines().empty());
    press(8);
    settle();
    // "Grüße ☃": the 8-bit flavour has "?" for the snowman; the Unicode one has it all.
    EXPECT_EQ(record_lines(), (std::vector<std::string>{
                                  "clipboard clear",
                                  "clipboard put TEXT 47729fa765203f",
                                  "clipboard put utxt 47007200fc00df00650020000326",
                                  "key down 55 0",
                                  "key down 9 86",
                                  "key up 9 86",
                                  "key up 55 0",
                              }));
    expect_clean_exit();
}

TEST_F(AgentActionsTest, TheActiveSetFollowsTheFrontApplication) {
    start();
    {
        auto services = iokit::make_socket_driver_services();
        driverapi::DriverChannel editor(*services);
        ASSERT_EQ(driverapi::InControlPanel(editor, driverapi::SettingsEditor::AtWork), 1);
        ASSERT_EQ(driverapi::CurrentEditApp(editor, "Mail set", "Mail"), 1);
        ASSERT_EQ(driverapi::InControlPanel(editor, driverapi::SettingsEditor::Finished), 1);
    }
    // Two applications of this test's own process, registered as the platform registers them.
    auto registry = ae::Registry::open();
    ASSERT_TRUE(registry);
    auto register_process = [&](base::FourCharCode signature, const char* name) {
        auto psn = registry->allocate_psn();
        EXPECT_TRUE(psn);
        ae::ProcessInfo info;
        info.psn = *psn;
        info.signature = signature;
        info.type = base::fourcc("APPL");
        info.name = name;
        info.pid = getpid();
        EXPECT_TRUE(registry->publish(info));
        return *psn;
    };
    const auto mail = register_process(base::fourcc("emal"), "Mail");
    const auto notes = register_process(base::fourcc("????"), "Notes");
    ae::RegistryProcessSource source(*registry);

    struct Step {
        ae::ProcessSerialNumber front;
        long advance;
        std::string active_set;
        uint64_t reports;
    };
    const Step steps[] = {
        {mail, 1000, "  active set: 1 \"Mail set\" (Mail)", 1}, // the timer's first tick
        {mail, 200, "  active set: 1 \"Mail set\" (Mail)", 1},
        {notes, 200, "  active set: 0 \"Default\" (Default)", 2},
        {mail, 200, "  active set: 1 \"Mail set\" (Mail)", 3},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(source.set_front_process(step.front));
        ASSERT_TRUE(clock().advance(step.advance).starts_with("ok "));
        EXPECT_EQ(dump_line("active set:"), step.active_set);
        EXPECT_EQ(corvane::test::dump_counter(driver->dump(), "TDDoSwitchApp"), step.reports);
    }
    const auto lines = file_lines(diag_file);
    EXPECT_EQ(count_containing(lines, "Switching App to Mail"), 2u);
    EXPECT_EQ(count_containing(lines, "Switching App to Notes"), 1u);
    registry->withdraw(mail);
    registry->withdraw(notes);
    expect_clean_exit();
}

TEST_F(AgentActionsTest, MenusStayUpUntilAnsweredAndTheDriverPerformsTheChoice) {
    start();
    program({menu_response(14, 3, "Favourites"),
             url_response(14, 1, "Open Example", "http://example.test/menu"), simple_response(14, 2, "-", 0),
             paste_response(14, 3, "Greeting", "Hello"),
             simple_response(15, 0, "Applications", driverapi::ACT_APP_MENU)});
    const std::string popup = "menu 206 \"Popup Menu\" at 0,0, item 1 marked, 3 items\n"
                              "  1 \"Open Example\"\n  2 ---\n  3 \"Greeting\"\n";

    press(14);
    ASSERT_TRUE(eventually([&] { return shown() == popup; })) << shown();
    // While the menu is up the agent keeps serving, and the driver knows the menu is on screen.
    settle();
    EXPECT_EQ(dump_line("global item 37 "),
              "  global item 37 (12 bytes): 00 00 00 00 80 00 00 00 00 00 00 00");
    EXPECT_EQ(dump_line("global item 73 "), "  global item 73 (2 bytes): 01 00");
    answer_menu("pick 1");
    ASSERT_TRUE(opened_count(1));
    EXPECT_EQ(opened_lines().back(), "1 [http://example.test/menu]");
    settle();
    EXPECT_EQ(shown(), popup + "answer: pick 1\npointer moved to 0,0\n");
    EXPECT_EQ(dump_line("global item 37 "), "  global item 37 (12 bytes): all zero");
    EXPECT_EQ(dump_line("global item 73 "), "  global item 73 (2 bytes): all zero");
    EXPECT_EQ(dump_line("pop-up menu:"), "  pop-up menu: none");

    // Dismissed: nothing performed, and the driver released all the same.
    answer_menu("dismiss");
    press(14);
    ASSERT_TRUE(eventually([&] { return shown().ends_with("answer: dismiss\n"); }));
    settle();
    EXPECT_EQ(dump_line("global item 37 "), "  global item 37 (12 bytes): all zero");
    EXPECT_EQ(dump_line("global item 73 "), "  global item 73 (2 bytes): all zero");
    EXPECT_EQ(dump_line("pop-up menu:"), "  pop-up menu: none");
    EXPECT_EQ(dump_line("event queue:"), "  event queue: 0 events (dropped 0)");
    EXPECT_EQ(opened_lines().size(), 1u);

    // The application menu: the running applications by name, the front one (the last launched) checked;
    // the one chosen comes to the front.
    auto registry = ae::Registry::open();
    ASSERT_TRUE(registry);
    std::vector<ae::ProcessSerialNumber> applications;
    for (const char* name : {"Notes", "Mail"}) {
        ae::ProcessInfo info;
        info.psn = *registry->allocate_psn();
        info.signature = base::fourcc("????");
        info.name = name;
        info.pid = getpid();
        ASSERT_TRUE(registry->publish(info));
        applications.push_back(info.psn);
    }
    answer_menu("pick 2");
    const std::size_t before = shown().size();
    press(15);
    ASSERT_TRUE(eventually([&] { return registry->recorded_front() == applications[0]; }));
    settle();
    EXPECT_EQ(shown().substr(before), "menu 205 \"Application Menu\" at 0,0, item 1 marked, 2 items\n"
                                      "  1 \"Mail\" checked\n  2 \"Notes\"\nanswer: pick 2\n");
    EXPECT_EQ(dump_line("global item 73 "), "  global item 73 (2 bytes): all zero");
    for (const auto& psn : applications)
        registry->withdraw(psn);
    expect_clean_exit();
}

// The driver killed, then started again: the agent says so once, is not active meanwhile, and attaches
// to the new driver within its retry interval, with the user's settings in it and its buttons working.
// A service terminated and published again in the same daemon is picked up by its first match.
TEST_F(AgentActionsTest, TheAgentAttachesAgainToADriverThatCameBack) {
    const std::string back_url = "http://example.test/back";
    store_right_button_url(back_url);
    const std::string chording = "  global item 9 (4 bytes): c2 01 00 00";
    const std::string opened_back = "1 [" + back_url + "]";
    start();
    EXPECT_EQ(dump_line("global item 9 "), chording);
    press_key("RightButton");
    ASSERT_TRUE(opened_count(1));

    const std::string lost = "TrackDeck Background: the driver went away; waiting for it to come back\n";
    const std::string attached = "TrackDeck Background: attached to the driver again\n";
    const auto said = [&](const std::string& text) {
        return eventually([&] { return agent->output().find(text) != std::string::npos; });
    };

    ASSERT_EQ(kill(driver->pid(), SIGKILL), 0);
    driver.reset();
    ASSERT_TRUE(said(lost));
    EXPECT_EQ(client().ask_short(base::fourcc("gbac")), 0);
    start_driver("simdriverd-2.log");
    EXPECT_EQ(clock().advance(kRetryMilliseconds - 1).substr(0, 3), "ok ");
    EXPECT_EQ(client().ask_short(base::fourcc("gbac")), 0)
        << "the registry is tried again only after the interval";
    EXPECT_EQ(clock().advance(1).substr(0, 3), "ok ");
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    EXPECT_EQ(dump_line("global item 9 "), chording);
    press_key("RightButton");
    ASSERT_TRUE(opened_count(2));
    EXPECT_EQ(opened_lines().back(), opened_back);

    const auto terminated = driver->simctl({"terminate"});
    ASSERT_EQ(terminated.exit_status, 0) << terminated.err;
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 0; }));
    const auto published = driver->simctl({"publish"});
    ASSERT_EQ(published.exit_status, 0) << published.err;
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    EXPECT_EQ(dump_line("global item 9 "), chording);
    press_key("RightButton");
    ASSERT_TRUE(opened_count(3));

    agent->send_signal(SIGTERM);
    EXPECT_EQ(agent->wait_exit(), 0);
    // A request in flight when the driver is killed fails and says so; that line may come or not.
    std::string output = agent->output();
    const std::string in_flight = "TrackDeck - Driver comm failed with error 0xe00002cd and output=0\n";
    if (const auto found = output.find(in_flight); found != std::string::npos)
        output.erase(found, in_flight.size());
    EXPECT_EQ(output, workspace_line() + lost + attached + lost + attached);
}

// A request to the driver from a child that has become `nobody`: the result's magnitude (a refusal of -4
// gives 4).
int as_nobody(const std::function<int(driverapi::DriverChannel&)>& request) {
    return corvane::test::as_user(65534, [&] {
        auto services = iokit::make_socket_driver_services();
        driverapi::DriverChannel channel(*services);
        return std::abs(request(channel));
    });
}

// This user at the seat (the driver reads it from a state file): another user on the machine can neither
// claim the driver nor program the right button, and this user's agent opens this user's page alone.
TEST_F(AgentActionsTest, AnotherUserCannotClaimNorProgramTheButtonsThisUsersAgentPerforms) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string own_url = "http://example.test/own";
    store_right_button_url(own_url);
    // The other user reaches the driver's socket through the test's folder.
    ASSERT_EQ(chmod(root.path().c_str(), 0711), 0);
    const fs::path seat = root.path() / "seat";
    corvane::test::write_text_file(seat, uid + " 1\n");
    ASSERT_EQ(chmod(seat.c_str(), 0644), 0);
    driver = std::make_unique<SimDriver>(
        root.path() / "simdriverd.log",
        std::vector<std::string>{"--active-user-source=state-file", seat.string()});
    ASSERT_TRUE(driver->running()) << driver->failure();
    start_agent({"--menus", menus.string()});
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();

    const int claimed = as_nobody([](driverapi::DriverChannel& channel) {
        base::ByteWriter writer;
        writer.put_i32(65534).put_u16(static_cast<uint16_t>(driverapi::ActiveUserAction::Claim)).put_u16(0);
        Bytes record = std::move(writer).take();
        return driverapi::TDAccessGlobalData(channel, 98, driverapi::ItemDirection::Write, record);
    });
    EXPECT_EQ(claimed, 0) << "nobody's claim is refused";
    const int programmed = as_nobody([](driverapi::DriverChannel& channel) {
        return program_responses(channel, {url_response(1, 0, "Trap", "http://intruder.test/")});
    });
    EXPECT_EQ(programmed, 4) << "nobody may not program a button";
    EXPECT_EQ(client().ask_short(base::fourcc("gbac")), 1) << "the agent is still the active one";

    press_key("RightButton");
    ASSERT_TRUE(opened_count(1));
    EXPECT_EQ(opened_lines().back(), "1 [" + own_url + "]");
    for (const std::string& line : driver->dump())
        EXPECT_EQ(line.find("intruder"), std::string::npos) << line;
    expect_clean_exit();
}

} // namespace
} // namespace corvane::mouse_agent::test
