// The KeyDeck pane as the preference host loads it (the staged plug-in in SettingsHost, and
// corvane-settings as a program), against corvane-simdriverd with a keyboard attached and the real
// keydeck-background: a key set to a web page opens it when pressed, the scroll speed and F-Lock reach
// the driver, the settings survive the agent's restart, and an agent that is not running is launched.
#include "loop_fixture.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "platform/base/paths.h"
#include "platform/cf/preferences.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"
#include "platform/workspace/xdg_open_launcher.h"
#include "program_runner.h"
#include "protocols/keyboard_events.h"
#include "settings/settings_host.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

namespace corvane::keyboard_pane {
namespace {

namespace fs = std::filesystem;
namespace kbd = protocols::keyboard;

const fs::path kStagedPane = CORVANE_STAGED_KEYBOARD_PANE;
constexpr char kPageURL[] = "https://www.corvane.com/keydeck/";

// Checks `condition` until it holds, for at most ten seconds: for what another process does in its own time.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Checks every 20 ms, so about five hundred at most within the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Members are built in declaration order before the constructor body runs, so the directories,
// environment variables, opener script, loop and window all exist by the time the transport and
// host are made. `opener_written` must stay after `opener` and `opened`, and `path_env` after it.
class KbdPaneProcessTest : public ::testing::Test {
protected:
    KbdPaneProcessTest() {
        // Registers this process under the settings program's signature and name; if creation
        // fails, the failure is reported and `transport` stays empty.
        auto created = ae::Transport::create(
            loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
        EXPECT_TRUE(created.ok()) << created.error().context();
        if (created.ok())
            transport = std::move(*created);
        // The window is made front, main and key before the host exists; sheets and the open panel
        // are looked for on this window.
        window->order_front();
        application.set_main_window(window.get());
        application.set_key_window(window.get());
        // The services hold pointers to fixture members, so the host must go before those members
        // do; the destructor resets it first.
        settings::PaneHostServices services;
        services.loop = &loop;
        services.transport = transport.get();
        services.launcher = &launcher;
        services.preferences = &preferences;
        services.notifications = &notifications;
        services.application = &application;
        host.emplace(services);
    }
    // Order: the pane is unloaded while the transport still works, then the agent this fixture
    // started is stopped, then any other registered agent is asked to quit, and only then is the
    // transport dropped.
    ~KbdPaneProcessTest() override {
        host.reset();
        stop_agent();
        // An agent the pane launched is not our child: it is asked to quit.
        (void)ask(ae::kCoreEventClass, ae::kAEQuitApplication);
        transport.reset();
    }

    void start_driver() {
        driver = std::make_unique<corvane::test::SimDriver>(root.path() / "simdriverd.log");
        // An ASSERT in a helper only returns from the helper, so the calling test goes on after a
        // failed start.
        ASSERT_TRUE(driver->running()) << driver->failure();
    }
    std::string simctl(const std::vector<std::string>& words) {
        // A nonzero exit is only an EXPECT failure; the output is returned either way.
        const auto run = driver->simctl(words);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    }
    // kbd-attach; the service ID it printed.
    std::string attach(const std::string& keyboard_id) {
        const std::string out = simctl({"kbd-attach", "keyboard", keyboard_id});
        // The ID is the text after "service " (8 characters) up to the next space. For output
        // containing "service 4711 ready", `start` points at "service ", `end` at the space after
        // 4711, and "4711" is returned. With no later space, `end` is npos and `substr` takes the
        // rest of the output.
        const auto start = out.find("service ");
        if (start == std::string::npos)
            return {};
        const auto end = out.find(' ', start + 8);
        return out.substr(start + 8, end - start - 8);
    }
    std::string dump_line(const std::string& service, const std::string& text) {
        // Runs the driver's dump again on every call, so each result shows the keyboard's current
        // state.
        std::istringstream in(simctl({"kbd-dump", service}));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                return line;
        // An empty line makes callers' `find` return npos, so a missing line fails their checks
        // instead of crashing.
        return {};
    }

    void start_agent() {
        // The agent's stdout and stderr go to one log, which failing checks print.
        corvane::test::ChildStreams streams;
        streams.output_file = agent_output;
        streams.error_to_output = true;
        agent = std::make_unique<corvane::test::Child>(corvane::test::built_program("keydeck-background"),
                                                       std::vector<std::string>{}, streams);
        ASSERT_TRUE(agent->started()) << agent->failure();
        // The agent counts as ready once it answers the get-scroll-speed event through the
        // transport, not just once its process is up.
        ASSERT_TRUE(eventually([&] { return ask(kbd::kEventClass, kbd::kGetScrollSpeedEvent).ok(); }))
            << corvane::test::read_text_file(agent_output);
    }
    void stop_agent() {
        if (!agent)
            return;
        // An agent that already ended has only its status collected; a running one gets SIGTERM.
        // Either way the exit status must be 0.
        EXPECT_EQ(agent->exit_if_ended() ? agent->wait_exit() : agent->stop(SIGTERM), 0);
        agent.reset();
    }

    base::Result<ae::AppleEvent> ask(ae::AEEventClass event_class, ae::AEEventID event_id) {
        // The agent is looked up by signature in the registry on every call, so an agent restarted
        // under a new process is still found.
        ae::RegistryProcessSource source(transport->registry());
        ae::ProcessManager processes(source);
        auto target = processes.find_process_by_signature(kbd::kAgentSignature);
        if (!target)
            return target.error();
        // WaitReply blocks until the agent answers or the standard timeout passes.
        return transport->send(ae::AppleEvent::make(event_class, event_id, *target),
                               {ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()});
    }

    void open_pane() {
        // Loads the staged pane into the host. After `host->unselect()` this loads it again, and
        // the new pane reads its settings anew.
        auto selected = host->select(kStagedPane);
        ASSERT_TRUE(selected.ok()) << selected.error().context();
        window->set_content_view(host->pane()->main_view());
    }
    // Valid only after `open_pane`; it dereferences the selected pane.
    ui::View& main_view() { return *host->pane()->main_view(); }
    ui::PopUpButton* popup(int64_t tag) {
        // Null both for a missing tag and for a view that is not a pop-up. The tests use this to
        // see which keys a keyboard model shows.
        return dynamic_cast<ui::PopUpButton*>(main_view().view_with_tag(tag));
    }
    // The user chooses the entry with `tag` of the pop-up with `popup_tag`.
    void choose(int64_t popup_tag, int64_t tag) {
        ui::PopUpButton* button = popup(popup_tag);
        ASSERT_NE(button, nullptr) << popup_tag;
        // Goes through `user_chose`, as a click would, so the pane reacts as it does to the user;
        // the entry is found by tag, not by position.
        const auto chosen = button->user_chose(button->index_of_item_with_tag(tag));
        ASSERT_TRUE(chosen.ok()) << chosen.error().context();
    }
    // The URL sheet up on the window: types `url` and clicks OK.
    void answer_url_sheet(const std::string& url) {
        ui::Window* sheet = window->attached_sheet();
        ASSERT_NE(sheet, nullptr) << "no URL sheet";
        auto* field = sheet->content_view()->find<ui::TextField>("urlField");
        auto* ok = sheet->content_view()->find<ui::Button>("okButton");
        ASSERT_TRUE(field != nullptr && ok != nullptr);
        // Selecting all and inserting nothing clears the field, which checks that OK is off for an
        // empty entry before the URL is typed.
        field->select_text();
        ASSERT_TRUE(field->insert_text(""));
        EXPECT_FALSE(ok->is_enabled()) << "an empty field cannot be accepted";
        ASSERT_TRUE(field->insert_text(url));
        EXPECT_TRUE(ok->is_enabled());
        EXPECT_TRUE(ok->perform_click());
        // Clicking OK must close the sheet.
        EXPECT_EQ(window->attached_sheet(), nullptr);
    }
    std::string dump_views() {
        // Runs the settings program as a separate process on the same staged pane, so what it
        // prints comes from the agent's stored state, not from this process's pane.
        const auto run = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                    {"--dump-views", kStagedPane.string()});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    }

    // Bounds the whole test at 120 seconds, beyond the ten-second waits in `eventually`.
    runloop::test::Watchdog watchdog{std::chrono::seconds(120)};
    corvane::test::PrivateRoot root;
    corvane::test::ScopedEnv workspace_env{"CORVANE_WORKSPACE", "headless"};
    corvane::test::ScopedEnv ui_env{"CORVANE_UI", "headless"};
    // DISPLAY is unset for the test's lifetime, along with the two headless switches above.
    corvane::test::ScopedEnv no_display{"DISPLAY", std::nullopt};
    // Instead of a browser: an xdg-open that writes down what it was asked to open.
    const fs::path opener = root.path() / "opener";
    const fs::path opened = root.path() / "opened";
    // A lambda run during member initialization, so the script exists before PATH names its
    // folder. Each call appends one line with every argument in brackets: called with one argument
    // X, it writes "[X]".
    const bool opener_written = [this] {
        fs::create_directories(opener);
        corvane::test::write_text_file(opener / "xdg-open",
                                       // One write per call, so that a reader never sees half a line.
                                       "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                                       "printf '%s\\n' \"$line\" >> '" +
                                           opened.string() + "'\n");
        // Gives the owner read, write and execute, so the script can be run.
        fs::permissions(opener / "xdg-open", fs::perms::owner_all);
        return true;
    }();
    // The opener folder comes first, so a search for xdg-open finds the script before any system
    // copy.
    corvane::test::ScopedEnv path_env{"PATH", opener.string() + ":/usr/bin:/bin"};
    const fs::path agent_output = root.path() / "agent.log";
    // The loop's time moves only when a test advances this clock, as the launch test does one
    // second per tick.
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<ae::Transport> transport;
    workspace::XdgOpenLauncher launcher;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    ui::NotificationCenter notifications;
    ui::FixedTextMetrics metrics;
    // Open panels are answered by the test through `panels.choose` or `panels.cancel`.
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    std::shared_ptr<ui::Window> window =
        std::make_shared<ui::Window>(application, ui::Rect{100, 100, 595, 448}, "Corvane Settings");
    // Optional, so the host can be built in the constructor body once the transport exists, and
    // reset first in the destructor.
    std::optional<settings::SettingsHost> host;
    std::unique_ptr<corvane::test::SimDriver> driver;
    std::unique_ptr<corvane::test::Child> agent;
};

TEST_F(KbdPaneProcessTest, AKeySetToAWebPageOpensItAndKeepsItAcrossAnAgentRestart) {
    start_driver();
    // The keyboard is attached before the agent starts, so the agent finds it when it starts up.
    const std::string service = attach("200");
    start_agent();
    open_pane();
    // An x of 10 is the shown place for a view; the hidden view sits far off-screen, as in the
    // attach test.
    ASSERT_EQ(main_view().find_view("settingsView")->frame().x, 10) << "connected, a keyboard described";
    ASSERT_NE(popup(22), nullptr);
    EXPECT_EQ(popup(22)->item_titles(),
              (std::vector<std::string>{"Open a Web Page…", "Open a File or Application…"}));

    // The key opens the agent's default page; the sheet starts with it.
    const std::string default_title = popup(22)->tool_tip();
    // A prefix test: `rfind` from position 0 matches only at the start, and `substr(5)` below
    // strips the five characters of "Open ".
    ASSERT_EQ(default_title.rfind("Open ", 0), 0u) << default_title;
    // Entry tag 0 is the web page entry, which brings up the URL sheet.
    choose(22, 0);
    ASSERT_NE(window->attached_sheet(), nullptr);
    EXPECT_EQ(window->attached_sheet()->content_view()->find<ui::TextField>("urlField")->string_value(),
              default_title.substr(5));
    answer_url_sheet(kPageURL);
    EXPECT_EQ(popup(22)->tool_tip(), std::string("Open ") + kPageURL);
    EXPECT_EQ(popup(22)->selected_item()->tag(), 0);

    // A driver-side key press: the agent, not this process, reacts by running xdg-open, which
    // resolves to the script.
    simctl({"kbd-press", service, "PF1"});
    ASSERT_TRUE(eventually([&] { return fs::exists(opened); }))
        << corvane::test::read_text_file(agent_output);
    // Exactly one line: a single press made a single call with the URL as its only argument.
    EXPECT_EQ(corvane::test::read_text_file(opened), std::string("[") + kPageURL + "]\n");

    // The agent keeps the setting: restarted, it opens the page again, and a pane opened anew shows it.
    host->unselect();
    stop_agent();
    start_agent();
    simctl({"kbd-press", service, "PF1"});
    // The script appends, so the second press adds a second identical line.
    ASSERT_TRUE(eventually([&] {
        return corvane::test::read_text_file(opened) ==
               std::string("[") + kPageURL + "]\n[" + kPageURL + "]\n";
    })) << corvane::test::read_text_file(opened);
    const std::string dumped = dump_views();
    EXPECT_NE(dumped.find("tooltip=\"Open https://www.corvane.com/keydeck/\""), std::string::npos) << dumped;
}

TEST_F(KbdPaneProcessTest, ScrollSpeedAndFLockReachTheDriverAndReadBack) {
    start_driver();
    const std::string service = attach("200");
    start_agent();
    open_pane();
    ASSERT_NE(popup(224), nullptr);
    // Five speeds; tag 4 is the one the pop-up's tool tip calls Fast.
    EXPECT_EQ(popup(224)->item_count(), 5u);

    choose(224, 4);
    // The driver prints speed and F-Lock on the same dump line, which also holds "scroll
    // direction".
    EXPECT_NE(dump_line(service, "scroll direction").find("scroll speed 4,"), std::string::npos)
        << dump_line(service, "scroll direction");
    EXPECT_EQ(popup(224)->tool_tip(), "Scroll Speed: Fast");

    // F-Lock is on at start-up unless set otherwise; the setting takes effect when the agent starts the
    // keyboard.
    auto* flock = main_view().find<ui::Button>("fLockEnabledAtStart");
    ASSERT_NE(flock, nullptr);
    EXPECT_EQ(flock->state(), ui::ControlState::On);
    // The driver already reports F-Lock on before any change.
    EXPECT_NE(dump_line(service, "scroll direction").find("F-Lock on"), std::string::npos);
    // Turning it off changes only the stored setting; the driver shows it after the agent restarts
    // and starts the keyboard again.
    EXPECT_TRUE(flock->perform_click());
    EXPECT_EQ(flock->state(), ui::ControlState::Off);

    host->unselect();
    stop_agent();
    start_agent();
    // Polled because the restarted agent starts the keyboard in its own time.
    EXPECT_TRUE(eventually([&] {
        return dump_line(service, "scroll direction").find("F-Lock off") != std::string::npos;
    })) << dump_line(service, "scroll direction");
    // A newly loaded pane must read back both settings from the agent.
    open_pane();
    flock = main_view().find<ui::Button>("fLockEnabledAtStart");
    ASSERT_NE(flock, nullptr);
    EXPECT_EQ(flock->state(), ui::ControlState::Off);
    EXPECT_EQ(popup(224)->selected_item()->tag(), 4);
    EXPECT_EQ(popup(224)->tool_tip(), "Scroll Speed: Fast");
}

TEST_F(KbdPaneProcessTest, AnAgentThatIsNotRunningIsLaunchedAndWaitedFor) {
    start_driver();
    // No agent is started in this test; the pane itself has to get one going.
    attach("100");
    corvane::test::CapturedStderr errors;
    // The stderr line is captured while the pane loads and finds no agent.
    open_pane();
    EXPECT_NE(errors.finish().find("KeyDeck.prefPane - Launch of AddLoginItem.app Failed\n"),
              std::string::npos);
    auto* title = main_view().find<ui::TextField>("warningMessage");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->string_value(), "Starting KeyDeck Background…");
    // While it waits, the warning view is in the shown place, carrying the starting message.
    EXPECT_EQ(main_view().find_view("warningsView")->frame().x, 10);

    // Each tick asks again; between ticks the launched agent gets going in its own time.
    int ticks = 0;
    ASSERT_TRUE(eventually([&] {
        // Each tick moves the manual clock one second and runs due timers, so the pane retries on
        // simulated time while the agent starts in real time between ticks.
        runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
        ++ticks;
        return main_view().find_view("settingsView")->frame().x == 10;
    })) << title->string_value();
    // The pane must show its settings within 21 simulated seconds, however many real seconds that
    // took.
    EXPECT_LE(ticks, 21);
    // Once connected, the warning text becomes a single space.
    EXPECT_EQ(title->string_value(), " ");
    // The KX-100's view: three keys and the scroll speed, no F-Lock.
    EXPECT_NE(popup(12), nullptr);
    EXPECT_EQ(popup(69), nullptr);
    EXPECT_EQ(main_view().find_view("fLockEnabledAtStart"), nullptr);
}

TEST_F(KbdPaneProcessTest, AKeySetToAFileOpensItThroughItsAlias) {
    start_driver();
    const std::string service = attach("200");
    start_agent();
    open_pane();
    // Written after the pane is open, so the file exists only by the time the panel is answered.
    const fs::path file = root.path() / "Documents/notes.txt";
    corvane::test::write_text_file(file, "the notes\n");

    // Entry tag 1 of the key pop-up brings up the open panel as a sheet, not the URL sheet.
    choose(16, 1);
    ASSERT_NE(panels.current(), nullptr) << "the open panel is up";
    EXPECT_EQ(window->attached_sheet(), panels.current().get());
    ASSERT_TRUE(panels.choose({file.string()}).ok());
    EXPECT_EQ(window->attached_sheet(), nullptr);
    // The tool tip shows the file's name without its extension.
    EXPECT_EQ(popup(16)->tool_tip(), "Open notes");
    EXPECT_EQ(popup(16)->selected_item()->tag(), 1);

    // The alias still finds the file after a rename; the agent has the Finder stand-in open it.
    const fs::path renamed = root.path() / "Documents/renamed.txt";
    // Renamed after the choice; the key must still reach the file.
    fs::rename(file, renamed);
    corvane::test::ChildStreams finder_streams;
    finder_streams.output_file = root.path() / "finder.log";
    finder_streams.error_to_output = true;
    corvane::test::Child finder(corvane::test::built_program("corvane-finder"), {}, finder_streams);
    ASSERT_TRUE(finder.started());
    ASSERT_TRUE(eventually([&] {
        ae::RegistryProcessSource source(transport->registry());
        return ae::ProcessManager(source).find_process_by_signature(base::fourcc("FNDR")).ok();
    }));
    simctl({"kbd-press", service, "PF2"});
    ASSERT_TRUE(eventually([&] { return fs::exists(opened); }))
        << corvane::test::read_text_file(agent_output);
    // The opener receives the resolved, canonical path of the renamed file.
    EXPECT_EQ(corvane::test::read_text_file(opened), "[" + fs::canonical(renamed).string() + "]\n");
    (void)finder.stop(SIGTERM);

    // Cancelled, the panel changes nothing.
    choose(16, 1);
    ASSERT_TRUE(panels.cancel().ok());
    // After the cancel, the tool tip shows the file's current name.
    EXPECT_EQ(popup(16)->tool_tip(), "Open renamed");
}

TEST_F(KbdPaneProcessTest, AKeyboardAttachedWhileThePaneIsOpenBringsItsView) {
    start_driver();
    attach("100");
    start_agent();
    open_pane();
    ASSERT_NE(popup(22), nullptr);
    // Tag 68 is the scroll key, present only on the larger model.
    EXPECT_EQ(popup(68), nullptr) << "the KX-100 has no scroll key";
    // The agent tells the host ('UPDt'), which passes it to the pane: the larger ID, the KX-300, wins.
    attach("300");
    ASSERT_TRUE(eventually([&] {
        // Runs pending loop work each poll, so the host can hand the agent's update to the pane.
        loop.run_pending();
        return popup(68) != nullptr;
    }));
    EXPECT_EQ(main_view().find<ui::ImageView>("deviceImage")->tool_tip(), "Corvane KX-300 Wireless Keyboard");
    // The off-screen x is where a hidden view sits.
    EXPECT_EQ(main_view().find_view("warningsView")->frame().x, -14990);
}

TEST_F(KbdPaneProcessTest, TheAboutSheetOffersTheUpdaterOnlyWhenItIsInstalled) {
    start_driver();
    attach("100");
    start_agent();
    const fs::path updater = base::paths::install_dir() / "Corvane Live Update.app";
    // Two rounds in one agent: without the updater folder, then with it. The folder is left in
    // place after the second round.
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        if (installed)
            fs::create_directories(updater);
        // The pane is loaded anew each round, so it checks for the updater after the folder
        // appears.
        open_pane();
        auto* about = main_view().find<ui::Button>("aboutButton");
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->perform_click());
        ui::Window* sheet = window->attached_sheet();
        ASSERT_NE(sheet, nullptr);
        auto* update = sheet->content_view()->find<ui::Button>("updateButton");
        auto* version = sheet->content_view()->find<ui::Button>("version");
        ASSERT_TRUE(update != nullptr && version != nullptr);
        EXPECT_EQ(update->is_hidden(), !installed);
        EXPECT_EQ(version->title(), "Version 1.8");
        // Clicking the version button switches to the longer version text.
        EXPECT_TRUE(version->perform_click());
        EXPECT_EQ(version->title(), "Version 1.8r1");
        EXPECT_EQ(sheet->content_view()->find<ui::TextView>("copyrightView")->string(),
                  "© 2026 Corvane. Updates and help: www.corvane.com.");
        if (installed) {
            // The updater learns who called it; it is an empty folder here, so opening it fails quietly.
            EXPECT_TRUE(update->perform_click());
            // A separate Preferences object reads what the pane stored.
            cf::Preferences written(cf::PreferenceLocations::for_current_user());
            const cf::Value caller = written.copy_value("BundleInfo", "com.corvane.liveupdate.updater",
                                                        cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
            ASSERT_NE(caller.as_string(), nullptr);
            EXPECT_EQ(*caller.as_string(), "com.corvane.keyboard.prefpane");
        } else {
            // Without the updater the sheet is closed with OK; with it, the update click closes
            // it.
            EXPECT_TRUE(sheet->content_view()->find<ui::Button>("okButton")->perform_click());
        }
        EXPECT_EQ(window->attached_sheet(), nullptr);
        // Unloaded so the next round's `open_pane` loads a fresh pane.
        host->unselect();
    }
}

} // namespace
} // namespace corvane::keyboard_pane
