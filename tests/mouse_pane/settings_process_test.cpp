// corvane-settings as a program with the TrackDeck pane, against corvane-simdriverd and the real
// trackdeck-background: connected without warnings while selected, and on quitting the pane is unselected,
// so the driver leaves the edit state and the agent saves what the driver holds.
#include "../mouse_agent/agent_fixture.h"
#include "driverapi/requests.h"
#include "mouse_pane/device_response.h"
#include "mouse_pane/launch_url_sheet.h"
#include "mouse_pane/popup_menu_sheet.h"
#include "mouse_pane/response_sheet.h"
#include "platform/ae/registry.h"
#include "platform/ae/registry_process_source.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/text_metrics.h"
#include "platform/workspace/xdg_open_launcher.h"
#include "protocols/mouse_events.h"
#include "settings/settings_host.h"
#include "sheets/alert_sheet.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
using mouse_agent::test::AgentProcessFixture;
using mouse_agent::test::ChildProcess;
using mouse_agent::test::eventually;
using mouse_agent::test::file_lines;

// Each test runs a simulated driver and, in most tests, the agent. It drives the settings pane
// either as a separate corvane-settings program or hosted in this process, then checks the outcome
// in the driver's dump, the preferences files or the agent's output files.
class SettingsProcessTest : public AgentProcessFixture {
protected:
    // The staged pane bundle; with `with_agent` its Support folder is the agent's installation.
    fs::path install_pane(bool with_agent) {
        const fs::path bundle = root.path() / "Panes/TrackDeck.prefPane";
        fs::create_directories(bundle);
        const fs::path staged = fs::path(CORVANE_STAGED_PANE);
        // Whole directories such as Contents/MacOS are copied with the recursive option.
        for (const char* part : {"Contents/Info.plist", "Contents/MacOS", "Contents/Resources/English.lproj",
                                 "Contents/Resources/PrefsPane.layout"}) {
            // fs::copy does not create missing parent folders, so each part's parent is made
            // first.
            fs::create_directories((bundle / part).parent_path());
            fs::copy(staged / part, bundle / part, fs::copy_options::recursive);
        }
        for (const char* part : {"Contents/Resources/AlertSheet.layout", "Contents/Resources/AlertIcon.png"})
            fs::copy(staged / part, bundle / part);
        // The response sheets' view files.
        for (const auto& entry : fs::directory_iterator(staged / "Contents/Resources"))
            if (entry.path().extension() == ".layout" &&
                !fs::exists(bundle / "Contents/Resources" / entry.path().filename()))
                fs::copy(entry.path(), bundle / "Contents/Resources" / entry.path().filename());
        if (with_agent)
            fs::create_directory_symlink(install.folder(), bundle / "Contents/Resources/Support");
        return bundle;
    }

    // The pane in a host with a window for its sheets, against the driver and the agent already started.
    struct OpenPane {
        runloop::ManualClock clock;
        runloop::RunLoop loop{clock};
        std::unique_ptr<ae::Transport> transport;
        ui::FixedTextMetrics metrics;
        ui::ScriptedOpenPanels panels{loop};
        ui::Application application{loop, metrics, panels};
        std::shared_ptr<ui::Window> window;
        std::unique_ptr<iokit::DriverServices> driver_services = iokit::make_socket_driver_services();
        workspace::XdgOpenLauncher launcher;
        cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
        ui::NotificationCenter notifications;
        std::unique_ptr<settings::SettingsHost> host;

        // The buttons tab's pop-up of a button, or null.
        [[nodiscard]] TDDeviceResponse* popup(uint8_t button) const {
            auto* tabs = host->pane()->main_view()->find<ui::TabView>("tabView");
            return tabs != nullptr ? find_popup(*tabs->item_at(0)->view(), button) : nullptr;
        }
        // Depth-first search through the subview tree. It returns the first TDDeviceResponse with
        // the given button id, or null if none is found.
        static TDDeviceResponse* find_popup(ui::View& view, uint8_t button) {
            if (auto* popup = dynamic_cast<TDDeviceResponse*>(&view); popup && popup->buttonID() == button)
                return popup;
            for (const ui::ViewPointer& child : view.subviews())
                if (TDDeviceResponse* found = find_popup(*child, button))
                    return found;
            return nullptr;
        }
        // The sheet currently attached to the pane's window, or null once the sheet has closed.
        [[nodiscard]] ui::Window* sheet() const { return window->attached_sheet(); }
    };
    // Builds the in-process host with the same services the program would give it, then selects
    // the bundle. It uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in
    // functions returning void. A failed transport therefore returns null, which callers check. A
    // failed select is only recorded, and the pane is still returned.
    std::unique_ptr<OpenPane> open_pane(const fs::path& bundle) {
        auto pane = std::make_unique<OpenPane>();
        auto transport = ae::Transport::create(
            pane->loop,
            ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
        EXPECT_TRUE(transport.ok()) << transport.error().context();
        if (!transport.ok())
            return nullptr;
        // The transport must outlive the host, which is given only a raw pointer to it.
        pane->transport = std::move(transport).value();
        pane->window =
            std::make_shared<ui::Window>(pane->application, ui::Rect{100, 100, 595, 448}, "TrackDeck");
        // The window is ordered front and made the main window before the host is built, so the
        // pane's sheets have a window to attach to.
        pane->window->order_front();
        pane->application.set_main_window(pane->window.get());
        settings::PaneHostServices services;
        services.loop = &pane->loop;
        services.transport = pane->transport.get();
        services.driver_services = pane->driver_services.get();
        services.launcher = &pane->launcher;
        services.preferences = &pane->preferences;
        services.notifications = &pane->notifications;
        services.application = &pane->application;
        pane->host = std::make_unique<settings::SettingsHost>(services);
        EXPECT_TRUE(pane->host->select(bundle).ok());
        return pane;
    }
    // An xdg-open first on PATH that writes down each call: its argument count and each argument.
    void record_openings() {
        fs::create_directories(opener_folder);
        const fs::path opener = opener_folder / "xdg-open";
        corvane::test::write_text_file(
            opener, "#!/bin/sh\nline=\"$#\"; for argument in \"$@\"; do line=\"$line [$argument]\"; done\n"
                    "printf '%s\\n' \"$line\" >> '" +
                        opened.string() + "'\n");
        // The script must be executable to be found on PATH.
        fs::permissions(opener, fs::perms::owner_all);
        // Kept in an optional so PATH changes only in tests that call record_openings. The
        // ScopedEnv holds the change for the fixture's lifetime.
        opener_path.emplace("PATH", opener_folder.string() + ":/usr/bin:/bin");
    }
    // Selecting first makes the insert replace any text already in the field instead of adding to
    // it. A failed ASSERT here returns only from this helper, not from the test.
    static void type(ui::TextField& field, std::string_view text) {
        field.select_text();
        ASSERT_TRUE(field.insert_text(text));
    }
    // Matches items by the name of their action, such as "onLaunchURL:", not by title. Only the
    // first match is chosen.
    static void choose(ui::PopUpButton& popup, std::string_view handler) {
        for (std::size_t i = 0; i < popup.item_count(); ++i)
            if (popup.item_at(static_cast<int64_t>(i))->action().name == handler) {
                ASSERT_TRUE(popup.user_chose(static_cast<int64_t>(i)).ok()) << handler;
                return;
            }
        FAIL() << "no item " << handler;
    }
    // Joins the driver's dump into one string, each line ending in a newline. Searches can then
    // include a line's end, as in "Response Name: Places\n".
    [[nodiscard]] std::string dump_text() const {
        std::string text;
        for (const std::string& line : driver->dump())
            text += line + "\n";
        return text;
    }

    const fs::path opener_folder = root.path() / "opener";
    const fs::path opened = root.path() / "opened";
    // Empty until record_openings sets it.
    std::optional<corvane::test::ScopedEnv> opener_path;
    // Clears DISPLAY for each test, so the programs run without a display.
    corvane::test::ScopedEnv no_display{"DISPLAY", std::nullopt};
    const fs::path user_prefs_file = root.home() / ".config/corvane/Preferences/com.corvane.trackdeck.plist";
};

// Runs the real program with --screenshot and checks it wrote a PNG without any display.
TEST_F(SettingsProcessTest, TheHostsWindowIsDrawnThroughQtWithoutADisplay) {
    start_driver();
    simctl({"attach", "2004"});
    const fs::path bundle = install_pane(false);
    const fs::path shot = root.path() / "pane.png";
    const auto run = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                {"--screenshot", shot.string(), bundle.string()});
    // A build without Qt exits with status 2 and says so on stderr; that case is skipped rather
    // than failed.
    if (run.exit_status == 2 && run.err.find("this build has none") != std::string::npos)
        GTEST_SKIP() << "built without Qt";
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Only the first stderr line is compared: the line naming the ui backend.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "ui: desktop (Qt offscreen, for --screenshot)");
    const std::string png = corvane::test::read_text_file(shot);
    ASSERT_GT(png.size(), 1000u);
    // A PNG file's signature has "PNG" at bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(SettingsProcessTest, SelectedPaneIsConnectedAndQuittingSavesThroughTheAgent) {
    start_driver();
    simctl({"attach", "2004"});
    start_agent();
    // Waits until the agent answers the "gbac" query with 1 before the pane is installed or run.
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    const fs::path bundle = install_pane(true);

    // The view tree of a connected pane: the settings shown, the warning view moved off.
    const auto dumped = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                   {"--dump-views", bundle.string()});
    EXPECT_EQ(dumped.exit_status, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("Box \"settingsView\" {10 44 575 394}"), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("View \"warningsView\" {-14990 44 575 394}"), std::string::npos) << dumped.out;
    // The trackball's tabs, its buttons shown on its picture, a pop-up per button marked with its response.
    EXPECT_NE(dumped.out.find("tabs=[\"Buttons\",\"Click Speed\",\"Direct "
                              "Launch\",\"Scrolling\",\"Acceleration\",\"Applications\"] "
                              "selected=0"),
              std::string::npos)
        << dumped.out;
    EXPECT_NE(dumped.out.find("TDDeviceButtonsView \"buttons\""), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("TDDeviceResponse \"chord\""), std::string::npos) << dumped.out;

    // The long-running program, as a user would start it, with its output kept in settings-output.
    auto settings = std::make_unique<ChildProcess>(corvane::test::built_program("corvane-settings"),
                                                   std::vector<std::string>{bundle.string()},
                                                   root.path() / "settings-output");
    // The driver's dump counts the editors at work. It reaching 1 shows the selected pane has put
    // the driver into the edit state.
    ASSERT_TRUE(eventually([&] { return dump_line("settings editors at work").ends_with("at work 1"); }))
        << dump_line("settings editors at work") << "\n"
        << settings->output();

    // An edit straight into the driver, as the pane's views make them.
    {
        // A separate driver connection from this process. It writes a setting while the program's
        // pane is still selected, so the driver holds a value the agent has not yet saved.
        auto services = iokit::make_socket_driver_services();
        driverapi::DriverChannel channel(*services);
        std::array<uint8_t, 4> speed = {0xc2, 0x01, 0x00, 0x00};
        ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalChordSpeed,
                                                driverapi::ItemDirection::Write, speed),
                  1);
    }
    // Removing the preferences file first means its existence afterwards can only come from a save
    // made during shutdown.
    fs::remove(user_prefs_file);
    // SIGTERM is the program's quit. It must still exit 0 and unselect the pane, which brings the
    // editors count back to 0.
    settings->send_signal(SIGTERM);
    EXPECT_EQ(settings->wait_exit(), 0) << settings->output();
    EXPECT_TRUE(dump_line("settings editors at work").ends_with("at work 0"))
        << dump_line("settings editors");
    ASSERT_TRUE(fs::exists(user_prefs_file)) << "the agent saved when the pane was unselected";
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    // The saved chording speed must be the integer the bytes written to the driver above encode.
    const cf::Value saved = preferences.copy_value("TDPrefData", "com.corvane.trackdeck",
                                                   cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    ASSERT_NE(saved.as_dictionary(), nullptr);
    EXPECT_EQ(
        saved.as_dictionary()->get("SystemWideData").as_dictionary()->get("ChordingSpeedData").as_integer(),
        450);
}

TEST_F(SettingsProcessTest, WithoutItsAgentThePaneShowsTheWarningView) {
    start_driver();
    simctl({"attach", "2004"});
    const fs::path bundle = install_pane(false);
    // --list prints each pane's name and bundle path, separated by a tab.
    const auto listed = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                   {"--list", bundle.string()});
    EXPECT_EQ(listed.exit_status, 0);
    EXPECT_NE(listed.out.find("TrackDeck\t" + bundle.string() + "\n"), std::string::npos) << listed.out;

    const auto dumped = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                   {"--dump-views", bundle.string()});
    EXPECT_EQ(dumped.exit_status, 0) << dumped.err;
    // With no agent running, the two views swap places: the settings view is moved off to a large
    // negative x and the warning view takes its frame.
    EXPECT_NE(dumped.out.find("Box \"settingsView\" {-14990 44 575 394}"), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("View \"warningsView\" {10 44 575 394}"), std::string::npos) << dumped.out;
    EXPECT_NE(dumped.out.find("\"TrackDeck Background is not running.\""), std::string::npos) << dumped.out;
    // The failed login-item launch is reported on stderr, yet the program still exits 0.
    EXPECT_NE(dumped.err.find("TrackDeck.prefPane - Launch of AddLoginItem.app Failed\n"), std::string::npos)
        << dumped.err;

    // An unknown --pane name is the only case here that exits with status 1.
    const auto unknown = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                    {"--pane", "NoSuchPane", bundle.string()});
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.err, "corvane-settings: no pane named \"NoSuchPane\" (see --list)\n");
}

// The scrolling tab of the plug-in loaded in this process as the host loads it: its menu-bar box keeps
// the user's choice in the pane's preferences and shows or hides the agent's status item at once; its
// swap-axis box locks the wheel button's pop-up.
TEST_F(SettingsProcessTest, TheScrollingTabsMenuBarBoxShowsAndHidesTheAgentsStatusItem) {
    // The agent writes its status item's state changes as lines to menus/shown.
    const fs::path menus = root.path() / "menus";
    fs::create_directories(menus);
    mouse_agent::test::watch_for_changes(menus);
    const auto shown = [&] { return file_lines(menus / "shown"); };
    start_driver();
    simctl({"attach", "3005", "0x400"}); // the wheel mouse, with a wheel button
    start_agent({"--menus", menus.string()});
    // The agent announces the shown status item before any click, so the counts taken below start
    // from a known state.
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    ASSERT_TRUE(eventually([&] { return !shown().empty() && shown().front() == "status item shown"; }))
        << agent->output();
    const fs::path bundle = install_pane(true);

    // The host is built in process with a local clock and loop. No application is given, since
    // this test opens no sheets.
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    auto transport = ae::Transport::create(
        loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
    ASSERT_TRUE(transport.ok()) << transport.error().context();
    auto driver_services = iokit::make_socket_driver_services();
    workspace::XdgOpenLauncher launcher;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    ui::NotificationCenter notifications;
    settings::PaneHostServices services;
    services.loop = &loop;
    services.transport = transport->get();
    services.driver_services = driver_services.get();
    services.launcher = &launcher;
    services.preferences = &preferences;
    services.notifications = &notifications;
    auto host = std::make_unique<settings::SettingsHost>(services);
    ASSERT_TRUE(host->select(bundle).ok());

    auto* tabs = host->pane()->main_view()->find<ui::TabView>("tabView");
    ASSERT_NE(tabs, nullptr);
    const int64_t scrolling = tabs->index_of_item_with_label("Scrolling");
    ASSERT_GE(scrolling, 0);
    ui::View& tab = *tabs->item_at(scrolling)->view();
    auto* box = tab.find<ui::Button>("displayMenuExtra");
    ASSERT_NE(box, nullptr);
    // With no keyHideMenuExtra stored, the box starts on, meaning the item is shown.
    EXPECT_TRUE(box->is_on()) << "nothing stored: shown";
    EXPECT_FALSE(tab.find_view("scrollSwapAxisSubview")->is_moved_off()) << "the mouse has a wheel button";
    EXPECT_TRUE(tab.find_view("scrollDirectionSubview")->is_moved_off()) << "and no ring";

    // Reads through a fresh Preferences object, so the value is what was stored, not what the
    // host's own object holds.
    const auto hidden_preference = [] {
        cf::Preferences reader(cf::PreferenceLocations::for_current_user());
        return reader
            .copy_value("keyHideMenuExtra", protocols::mouse::kPanePreferencesDomain,
                        cf::UserScope::CurrentUser, cf::HostScope::AnyHost)
            .as_bool();
    };
    // Counts lines before each click, so the wait below is for a new line rather than for one
    // already in the file.
    const std::size_t before = shown().size();
    ASSERT_TRUE(box->perform_click());
    EXPECT_EQ(hidden_preference(), std::optional<bool>(true));
    ASSERT_TRUE(eventually([&] { return shown().size() > before; })) << agent->output();
    EXPECT_EQ(shown().back(), "status item hidden");

    const std::size_t hidden_at = shown().size();
    ASSERT_TRUE(box->perform_click());
    EXPECT_EQ(hidden_preference(), std::optional<bool>(false));
    ASSERT_TRUE(eventually([&] { return shown().size() > hidden_at; })) << agent->output();
    // Checks the first line written after the second click, not the last line, so any later lines
    // do not hide the change.
    EXPECT_EQ(shown()[hidden_at], "status item shown");

    // Swapping the axis hands the wheel button to horizontal scrolling and locks its pop-up.
    auto* wheel = tabs->item_at(0)->view()->find<TDDeviceResponse>("wheel");
    ASSERT_NE(wheel, nullptr);
    EXPECT_FALSE(wheel->locked());
    auto* swap = tab.find<ui::Button>("scrollSwapAxis");
    ASSERT_TRUE(swap->perform_click());
    EXPECT_TRUE(wheel->locked());
    EXPECT_EQ(wheel->face_title(), "Turn Horizontal Scrolling On or Off");

    // The host is destroyed before the transport it holds a raw pointer to.
    host.reset();
    transport->reset();
}

// A set added in the plug-in, for a running application or for one chosen in the open panel, is the set
// the agent switches the driver to when that application comes to the front (the pane lists the
// applications under the names the agent reports); a removed set is gone from the driver.
TEST_F(SettingsProcessTest, ASetAddedForARunningApplicationIsActiveWhenItComesToTheFront) {
    start_driver();
    simctl({"attach", "2004"});
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    const fs::path bundle = install_pane(true);

    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    auto transport = ae::Transport::create(
        loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
    ASSERT_TRUE(transport.ok()) << transport.error().context();
    // Applications without a signature of their own, registered as the platform registers them.
    auto registry = ae::Registry::open();
    ASSERT_TRUE(registry);
    const auto register_process = [&](const char* name) {
        auto psn = registry->allocate_psn();
        EXPECT_TRUE(psn);
        ae::ProcessInfo info;
        info.psn = *psn;
        info.signature = base::fourcc("????");
        info.type = base::fourcc("APPL");
        info.name = name;
        // Both entries use this test's own pid; only the name tells them apart.
        info.pid = getpid();
        EXPECT_TRUE(registry->publish(info));
        return *psn;
    };
    const auto notes = register_process("Notes for Ré");
    const auto sketch = register_process("Sketch");
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    auto window = std::make_shared<ui::Window>(application, ui::Rect{100, 100, 595, 448}, "TrackDeck");
    window->order_front();
    application.set_main_window(window.get());

    auto driver_services = iokit::make_socket_driver_services();
    workspace::XdgOpenLauncher launcher;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    ui::NotificationCenter notifications;
    settings::PaneHostServices services;
    services.loop = &loop;
    services.transport = transport->get();
    services.driver_services = driver_services.get();
    services.launcher = &launcher;
    services.preferences = &preferences;
    services.notifications = &notifications;
    services.application = &application;
    auto host = std::make_unique<settings::SettingsHost>(services);
    ASSERT_TRUE(host->select(bundle).ok());

    auto* tabs = host->pane()->main_view()->find<ui::TabView>("tabView");
    ASSERT_NE(tabs, nullptr);
    const int64_t appsets = tabs->index_of_item_with_label("Applications");
    ASSERT_GE(appsets, 0);
    ui::View& tab = *tabs->item_at(appsets)->view();
    auto* add = tab.find<ui::PopUpButton>("addButton");
    auto* list = tab.find<ui::PopUpButton>("appsetsList");
    ASSERT_TRUE(add != nullptr && list != nullptr);
    // Before any set is added, the list has the default set and an item with an empty title.
    EXPECT_EQ(list->item_titles(), (std::vector<std::string>{"All Applications", ""}));
    // The add menu is filled when it is about to open, so the application's item can only be
    // looked up after this call.
    add->user_will_open();
    const int64_t item = add->index_of_item_with_title("Notes for Ré");
    // Index 0 is not accepted here, so the application must be found at a later item.
    ASSERT_GT(item, 0) << ::testing::PrintToString(add->item_titles());
    ASSERT_TRUE(add->user_chose(item).ok());
    EXPECT_EQ(list->item_titles(), (std::vector<std::string>{"All Applications", "", "Notes for Ré"}));
    EXPECT_EQ(list->title_of_selected_item(), "Notes for Ré");

    // The last item browses: the chosen file's name without its extension names the application.
    add->user_will_open();
    // Choosing the last item opens the scripted open panel, which records one request with a
    // starting directory.
    ASSERT_TRUE(add->user_chose(static_cast<int64_t>(add->item_count()) - 1).ok());
    ASSERT_EQ(panels.records().size(), 1U);
    EXPECT_FALSE(panels.records().front().directory.empty());
    // The panel's answer completes the add. The file name "Sketch.desktop" without its extension
    // becomes the set "Sketch".
    ASSERT_TRUE(panels.choose({(root.path() / "Applications/Sketch.desktop").string()}).ok());
    EXPECT_EQ(list->item_titles(),
              (std::vector<std::string>{"All Applications", "", "Notes for Ré", "Sketch"}));
    EXPECT_EQ(list->title_of_selected_item(), "Sketch");

    // Removing the edited set asks first, on the pane's alert sheet.
    auto* remove = tab.find<ui::Button>("removeButton");
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->is_enabled());
    // The click only opens the alert; the set stays in the list until OK is clicked.
    ASSERT_TRUE(remove->perform_click());
    auto* alert = dynamic_cast<sheets::ComCorvaneTDAlertSheet*>(window->attached_sheet());
    ASSERT_NE(alert, nullptr);
    EXPECT_NE(alert->info_message().string_value().find("“Sketch”"), std::string::npos);
    ASSERT_TRUE(alert->ok_button().perform_click());
    EXPECT_EQ(list->item_titles(), (std::vector<std::string>{"All Applications", "", "Notes for Ré"}));
    EXPECT_EQ(list->title_of_selected_item(), "All Applications");
    // Once the selection falls back to All Applications, remove is disabled, since that set cannot
    // be removed.
    EXPECT_FALSE(remove->is_enabled());
    // Closing the host ends the edit before the agent is asked to switch sets.
    host.reset();

    EXPECT_EQ(dump_line("active set:"), "  active set: 0 \"Default\" (Default)");
    ae::RegistryProcessSource source(*registry);
    ASSERT_TRUE(source.set_front_process(notes));
    // Uses the fixture's clock, not the local one, to let the agent notice the new front process.
    // The reply must start with "ok ".
    ASSERT_TRUE(this->clock().advance(1000).starts_with("ok "));
    EXPECT_EQ(dump_line("active set:"), "  active set: 1 \"Notes for Ré\" (Notes for Ré)") << agent->output();
    ASSERT_TRUE(source.set_front_process(sketch));
    ASSERT_TRUE(this->clock().advance(200).starts_with("ok "));
    // Sketch is in front, but its set was removed, so the agent falls back to set 0.
    EXPECT_EQ(dump_line("active set:"), "  active set: 0 \"Default\" (Default)") << "its set was removed";
    // Withdraws the published processes so they do not stay in the registry after the test.
    registry->withdraw(notes);
    registry->withdraw(sketch);
    transport->reset();
}

TEST_F(SettingsProcessTest, TheAccelerationTabsRestoreButtonBringsBackTheAgentsDefaults) {
    start_driver();
    simctl({"attach", "2004"});
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    const fs::path bundle = install_pane(true);
    auto services = iokit::make_socket_driver_services();
    driverapi::DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    // Sets every acceleration level to 9 in the driver before the program shows the tab, so both
    // the shown value and the restored value can be told apart from the defaults.
    std::array<uint8_t, 5> levels = {9, 9, 9, 9, 9};
    ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalAcceleration,
                                            driverapi::ItemDirection::Write, levels),
              1);

    // Shows the Acceleration tab without clicking, proving the slider reads the driver's current
    // level.
    const auto shown = corvane::test::run_program(corvane::test::built_program("corvane-settings"),
                                                  {"--tab", "Acceleration", "--dump-views", bundle.string()});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Slider \"accelerationSpeed\" {334 288 221 24} value=9 range=0..9"),
              std::string::npos)
        << shown.out;

    // A second run clicks restoreDefaults and then dumps the same tab, so the dump shows the tab
    // after it reloaded.
    const auto restored = corvane::test::run_program(
        corvane::test::built_program("corvane-settings"),
        {"--tab", "Acceleration", "--click", "restoreDefaults", "--dump-views", bundle.string()});
    EXPECT_EQ(restored.exit_status, 0) << restored.err;
    // The same buffer is reused for reading, and the read overwrites the 9s.
    ASSERT_EQ(driverapi::TDAccessGlobalData(channel, driverapi::kGlobalAcceleration,
                                            driverapi::ItemDirection::Read, levels),
              1);
    EXPECT_EQ(levels, (std::array<uint8_t, 5>{4, 3, 4, 3, 4})) << "the default preferences' levels";
    EXPECT_NE(restored.out.find("Slider \"accelerationSpeed\" {334 288 221 24} value=3 range=0..9"),
              std::string::npos)
        << "the tab reloaded: " << restored.out;
}

// Button 4 set to a web page through the pane's launch-URL sheet: the driver holds it, the agent saves it
// when the pane closes, and pressing the button opens it.
TEST_F(SettingsProcessTest, AButtonSetToAWebPageThroughItsSheetOpensItWhenPressed) {
    record_openings();
    start_driver();
    simctl({"attach", "2004"});
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    // open_pane returns null if the transport could not be made.
    auto pane = open_pane(install_pane(true));
    ASSERT_TRUE(pane);
    TDDeviceResponse* button = pane->popup(4);
    ASSERT_NE(button, nullptr);
    // Choosing the launch-URL action attaches its response sheet to the pane's window.
    choose(*button, "onLaunchURL:");
    auto* sheet = dynamic_cast<TDResponseSheetBase*>(pane->sheet());
    ASSERT_NE(sheet, nullptr);
    auto* url = sheet->content_view()->find<ui::TextField>("url");
    ASSERT_NE(url, nullptr);
    // The URL has a space and a query, so the final check proves it reaches xdg-open unsplit and
    // unchanged.
    type(*url, "http://example.test/from the pane?a=1");
    ASSERT_TRUE(sheet->okButton()->perform_click());
    EXPECT_EQ(pane->sheet(), nullptr);
    // The pop-up's face title is shortened with an ellipsis. The driver's response name is checked
    // only up to the same point.
    EXPECT_EQ(button->face_title(), "Open http://example.test/from …");
    EXPECT_NE(dump_text().find("Response Name: Open http://example.test/from "), std::string::npos)
        << dump_text();

    // Destroying the host unselects the pane, which is when the agent saves. The wait is for the
    // full URL to appear in the user preferences file.
    pane->host.reset();
    pane.reset();
    ASSERT_TRUE(eventually([&] {
        return corvane::test::read_text_file(user_prefs_file).find("http://example.test/from the pane?a=1") !=
               std::string::npos;
    })) << agent->output();
    EXPECT_NE(corvane::test::read_text_file(user_prefs_file).find("<key>LaunchURL</key>"), std::string::npos);

    // Pressing the simulated button makes the agent open the saved URL through the recording
    // xdg-open.
    simctl({"press", "4"});
    ASSERT_TRUE(eventually([&] { return file_lines(opened).size() == 1; })) << agent->output();
    EXPECT_EQ(file_lines(opened).front(), "1 [http://example.test/from the pane?a=1]");
}

// A pop-up menu of three entries made in the sheet reaches the driver in one set-responses request, and
// pressing the button shows that menu through the agent's presenter.
TEST_F(SettingsProcessTest, APopUpMenuMadeInItsSheetIsShownWhenTheButtonIsPressed) {
    const fs::path menus = root.path() / "menus";
    fs::create_directories(menus);
    start_driver();
    simctl({"attach", "2004"});
    start_agent({"--menus", menus.string()});
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    auto pane = open_pane(install_pane(true));
    ASSERT_TRUE(pane);
    TDDeviceResponse* button = pane->popup(4);
    ASSERT_NE(button, nullptr);
    // The pop-up-menu action opens a TDPopUpMenuSheet, where each add makes a new menu entry. The
    // response menu sets the action of the entry being edited.
    choose(*button, "onPopUpMenu:");
    auto* sheet = dynamic_cast<TDPopUpMenuSheet*>(pane->sheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->addButton()->perform_click());
    choose(*sheet->menuItemResponseMenu(), "onLaunchURL:");
    // After launch URL is chosen, the sheet's current subview is the launch-URL subview, whose
    // field holds the entry's URL.
    auto* url = dynamic_cast<TDLaunchURLSubview*>(sheet->currentSubview());
    ASSERT_NE(url, nullptr);
    type(*url->urlField(), "http://menu.test/");
    ASSERT_TRUE(sheet->addButton()->perform_click());
    choose(*sheet->menuItemResponseMenu(), "onRightClick:");
    type(*sheet->labelField(), "Places");

    // Reads the driver's count of SetResponses requests from its dump. The count starts 13
    // characters after the match, the length of "SetResponses " with its space. It returns 0 when
    // no such request has been counted yet.
    const auto set_responses = [&] {
        const std::string line = dump_line("requests by code:");
        const auto at = line.find("SetResponses ");
        return at == std::string::npos ? 0 : std::stoi(line.substr(at + 13));
    };
    const int before = set_responses();
    ASSERT_TRUE(sheet->okButton()->perform_click());
    EXPECT_EQ(pane->sheet(), nullptr);
    // The whole menu must reach the driver in exactly one SetResponses request.
    EXPECT_EQ(set_responses(), before + 1);
    const std::string dump = dump_text();
    // Menu indexes 0 to 3 must be present and 4 absent, so the driver holds exactly four entries,
    // named as in the loop below.
    for (int index = 0; index < 4; ++index)
        EXPECT_NE(dump.find("Button ID=4, Mods=0x0, Menuidx=" + std::to_string(index)), std::string::npos)
            << index << "\n"
            << dump;
    EXPECT_EQ(dump.find("Button ID=4, Mods=0x0, Menuidx=4"), std::string::npos);
    for (const char* name : {"Places", "Click", "Open http://menu.test/", "Right Click"})
        EXPECT_NE(dump.find(std::string("Response Name: ") + name + "\n"), std::string::npos) << name;
    // The button's face shows the menu's label, not one of its items.
    EXPECT_EQ(button->face_title(), "Places");
    pane->host.reset();
    pane.reset();

    // Queues the presenter's answer before the press, so the shown menu is dismissed rather than
    // left waiting.
    std::ofstream(menus / "answers", std::ios::app) << "dismiss\n";
    simctl({"press", "4"});
    const auto shown = [&] { return corvane::test::read_text_file(menus / "shown"); };
    ASSERT_TRUE(eventually([&] { return shown().find("answer: dismiss") != std::string::npos; }))
        << shown() << agent->output();
    // The agent's presenter lists three items. "Places" names the menu and is not one of its
    // items.
    EXPECT_NE(shown().find("3 items\n  1 \"Click\"\n  2 \"Open http://menu.test/\"\n  3 \"Right Click\"\n"),
              std::string::npos)
        << shown();
}

} // namespace
} // namespace corvane::mouse_pane
