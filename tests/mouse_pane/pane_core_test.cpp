// The pane's core against the in-process simulated driver: the version check and its warning, the
// launch watch on a manual clock, the warning view's priorities, the active device and the version
// strings. The agent itself is in the end-to-end tests.
#include "loop_fixture.h"
#include "mouse_pane/prefs_pane.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/runloop/run_loop.h"
#include "protocols/mouse_events.h"
#include "simdrivers/simulation.h"
#include "test_support.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

#include <fstream>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
// The shipped pane bundle in the source resources; tests copy it and change only the copy, so
// appended strings and added device files never touch the original.
const fs::path kPaneBundle = fs::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane";

// Starts nothing: what it was asked to start stays in `launched`.
class ListLauncher final : public workspace::Launcher {
public:
    // Each executable the pane asked to launch, in call order; the tests expect the login-item
    // helper first and the agent second.
    std::vector<fs::path> launched;
    // When set, every launch returns a kIoErr error and records nothing, so the pane sees both of
    // its launches refused.
    bool fail = false;

protected:
    // URL and file opens are accepted and ignored, since these tests only look at application
    // launches.
    base::Status do_open_url(std::string_view) override { return base::Status(); }
    base::Status do_open_file(const fs::path&) override { return base::Status(); }
    // Launch arguments are ignored; only the executable path is kept for the tests to inspect.
    base::Status do_launch_application(const fs::path& executable, const std::vector<std::string>&) override {
        if (fail)
            return base::Error(base::kIoErr, "refused");
        launched.push_back(executable);
        return base::Status();
    }
};

// A copy of the pane's bundle with executables standing in for the agent and the login-item helper.
fs::path make_pane_bundle(const fs::path& folder) {
    // The bundle is created under the given folder so each fixture's private root holds its own
    // writable copy.
    const fs::path bundle = folder / "TrackDeck.prefPane";
    fs::create_directories(bundle);
    fs::copy(kPaneBundle, bundle, fs::copy_options::recursive);
    // Both helper applications get an Info.plist that names "run" as the executable, so the pane
    // can resolve a path inside each one.
    for (const char* app : {"TrackDeck Background", "AddLoginItem"}) {
        const fs::path contents =
            bundle / "Contents/Resources/Support" / (std::string(app) + ".app") / "Contents";
        fs::create_directories(contents / "MacOS");
        std::ofstream(contents / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>run</string></dict></plist>\n";
        // The script holds only an interpreter line, so it would do nothing even if something did
        // run it.
        std::ofstream(contents / "MacOS/run") << "#!/bin/sh\n";
        // owner_all replaces the permissions with read, write and execute for the owner only,
        // which is enough for the file to count as executable.
        fs::permissions(contents / "MacOS/run", fs::perms::owner_all);
    }
    return bundle;
}

// Members are destroyed in reverse order of declaration, so the pane, declared last, goes first
// while the loop, transport, bundle, services and simulation it points to still exist.
class PaneCoreTest : public ::testing::Test {
protected:
    PaneCoreTest() {
        auto created = ae::Transport::create(
            loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
        // EXPECT rather than ASSERT: a failure leaves the transport null and the bundle empty, and
        // make_pane then passes nullptr for them.
        EXPECT_TRUE(created.ok()) << created.error().context();
        if (created.ok())
            transport = std::move(*created);
        auto opened = cf::Bundle::create(make_pane_bundle(root.path()));
        EXPECT_TRUE(opened.ok());
        if (opened.ok())
            bundle.emplace(std::move(*opened));
        std::ofstream(root.path() / "mice");
        // One mouse is attached by default so the driver has a device; tests that need none detach
        // this same identifier.
        EXPECT_TRUE(simulation.mouse()->state().attach_mouse(0x00010203, 0).ok());
    }

    // emplace destroys any earlier pane before building the new one, so the returned reference is
    // valid only until the next make_pane or pane.reset().
    TDPrefsPane& make_pane() {
        PaneContext context;
        context.driver_services = &services;
        context.loop = &loop;
        context.transport = transport.get();
        context.launcher = &launcher;
        // A bundle that failed to open reaches the pane as a null pointer.
        context.bundle = bundle ? &*bundle : nullptr;
        context.preferences = &preferences;
        context.keys = &keys;
        context.notifications = &notifications;
        pane.emplace(context);
        return *pane;
    }

    // The driver's own account of the settings editors at work.
    std::string editors_line() {
        // Scans the simulated driver's description and returns the first line with the phrase;
        // "(none)" makes ends_with checks fail with a readable message.
        std::vector<std::string> lines;
        simulation.mouse()->describe(lines);
        for (const std::string& line : lines)
            if (line.find("settings editors at work") != std::string::npos)
                return line;
        return "(none)";
    }

    corvane::test::PrivateRoot root;
    runloop::test::Watchdog watchdog;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<ae::Transport> transport;
    std::optional<cf::Bundle> bundle;
    simdrivers::Simulation simulation;
    // Built over the simulation's registry, so it must be declared after the simulation.
    iokit_host::InProcessDriverServices services{simulation.registry()};
    ListLauncher launcher;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    NoKeysHeld keys;
    ui::NotificationCenter notifications;
    std::optional<TDPrefsPane> pane;
};

TEST(PaneVersionString, KeepsItsTwoFormats) {
    struct Case {
        uint16_t version;
        uint8_t stage;
        bool show_release;
        const char* text;
    };
    // The expected texts cover both formats: the release form ending in "r" when show_release is
    // set, and the forms where a zero last digit is dropped, as 0x0120 gives "1.2".
    const Case cases[] = {
        {0x0123, 0x45, false, "1.23d5"},  {0x0120, 0x00, false, "1.2"},    {0x0123, 0x00, false, "1.23"},
        {0x0300, 0x01, true, "3.0r1"},    {0x0301, 0x01, true, "3.0.1r1"}, {0x0300, 0x02, true, "3.0r2"},
        {0x0123, 0x83, false, "1.2.3a3"}, {0x0120, 0xC7, true, "1.2b7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDPrefsPane::versionString(c.version, c.stage, c.show_release), c.text)
            << std::hex << c.version << " " << int{c.stage};
    // The pane's own version; the mismatch warning below expects this same "3.0r1" in its text.
    EXPECT_EQ(TDPrefsPane::panelVersionString(), "3.0r1");
}

TEST_F(PaneCoreTest, WrongDriverVersionWarnsWithBothVersionsAndRefusesEvents) {
    struct Case {
        uint16_t version;
        uint8_t stage;
        const char* driver_text;
    };
    // One case differs from the pane only in stage, the other only in version; either mismatch
    // must be refused.
    for (const Case& c : {Case{0x0300, 2, "3.0r2"}, Case{0x0301, 1, "3.0.1r1"}}) {
        SCOPED_TRACE(c.driver_text);
        simulation.mouse()->state().set_version(c.version);
        simulation.mouse()->state().set_stage(c.stage);
        TDPrefsPane& p = make_pane();
        p.mainViewDidLoad();
        // NoPointingDevice is masked off because the device may have no description here; only the
        // version warning must be set.
        EXPECT_EQ(p.warningFlags() & ~WarningNoPointingDevice, WarningIncorrectVersion);
        EXPECT_FALSE(p.isConnected());
        EXPECT_TRUE(launcher.launched.empty()) << "the agent is not contacted";
        const WarningTexts texts = p.warningTexts();
        EXPECT_EQ(texts.title, "The TrackDeck driver does not match this pane.");
        EXPECT_NE(texts.info.find("version 3.0r1"), std::string::npos) << texts.info;
        EXPECT_NE(texts.info.find(std::string("version ") + c.driver_text + "."), std::string::npos)
            << texts.info;
        ae::AppleEvent event;
        // Each of these four events is refused with -1 before anything is sent.
        for (ae::AEEventID id :
             {base::fourcc("gbac"), base::fourcc("wprf"), base::fourcc("rdpf"), base::fourcc("mnex")})
            EXPECT_EQ(p.makeDriverAppleEvent(event, id), -1) << base::fourcc_to_string(id);
        // minf passes the version guard and then fails with kProcNotFound, since no agent process
        // exists.
        EXPECT_EQ(p.makeDriverAppleEvent(event, base::fourcc("minf")), ae::kProcNotFound)
            << "only the mouse information may be asked for (and no agent runs)";
        EXPECT_EQ(p.writePrefs(), -1);
        // The pane is dropped before the next case so the next pane reads the newly set version at
        // load.
        pane.reset();
    }
}

TEST_F(PaneCoreTest, AgentThatNeverAnswersTurnsFromWaitingToNoAgentOnTheTwentySecondTick) {
    TDPrefsPane& p = make_pane();
    std::vector<int32_t> warnings_seen;
    ui::Observation watch =
        notifications.add_observer(kDeviceChangeNotification, nullptr, [&](const ui::Notification&) {
            warnings_seen.push_back(p.warningFlags());
        });
    p.mainViewDidLoad();
    // Two launches, helper first and agent second, both recorded by ListLauncher without starting
    // anything.
    ASSERT_EQ(launcher.launched.size(), 2u) << "the login-item helper, then the agent";
    // launched[1] ends in "TrackDeck Background.app/Contents/MacOS/run"; three parent_path steps
    // reach the .app folder.
    EXPECT_EQ(launcher.launched[1].parent_path().parent_path().parent_path().filename(),
              "TrackDeck Background.app");
    EXPECT_TRUE(p.backgroundAppTimerIsRunning());
    EXPECT_EQ(p.warningFlags(), WarningWaitingForBackground | WarningNoPointingDevice);
    EXPECT_EQ(p.warningTexts().title, "Starting TrackDeck Background…");

    // Each one-second advance must run exactly one handler, the launch watch, and the pane must
    // still be waiting after each of 21 ticks.
    for (int tick = 1; tick <= 21; ++tick) {
        ASSERT_EQ(runloop::advance_and_run(loop, clock, std::chrono::seconds(1)), 1) << tick;
        ASSERT_TRUE(p.isWarning(WarningWaitingForBackground)) << "tick " << tick;
        ASSERT_FALSE(p.isWarning(WarningNoBackgroundApp)) << "tick " << tick;
    }
    // The 22nd tick is the one that gives up: waiting turns into no agent and the watch stops.
    runloop::advance_and_run(loop, clock, std::chrono::seconds(1));
    EXPECT_EQ(p.warningFlags(), WarningNoBackgroundApp | WarningNoPointingDevice);
    EXPECT_FALSE(p.backgroundAppTimerIsRunning());
    EXPECT_EQ(p.warningTexts().title, "TrackDeck Background is not running.");
    EXPECT_EQ(launcher.launched.size(), 2u) << "no second launch";
    // A 30-second advance running 0 handlers shows that nothing was rescheduled.
    EXPECT_EQ(runloop::advance_and_run(loop, clock, std::chrono::seconds(30)), 0) << "no retry";
    // 23 = one notification at load plus one for each of the 22 ticks.
    EXPECT_EQ(warnings_seen.size(), 23u) << "the load and every tick tell the views";
}

TEST_F(PaneCoreTest, AgentThatCannotBeLaunchedLeavesNoAgentAndNoWatch) {
    // With every launch refused, the pane reports the helper's failure, goes straight to the
    // no-agent warning and starts no watch.
    launcher.fail = true;
    TDPrefsPane& p = make_pane();
    corvane::test::CapturedStderr errors;
    p.mainViewDidLoad();
    // An exact match: the failed helper launch is the only thing written to standard error.
    EXPECT_EQ(errors.finish(), "TrackDeck.prefPane - Launch of AddLoginItem.app Failed\n");
    EXPECT_TRUE(p.isWarning(WarningNoBackgroundApp));
    EXPECT_FALSE(p.backgroundAppTimerIsRunning());
}

TEST_F(PaneCoreTest, NoMiceKeepsNoDriverButStillReachesForTheAgent) {
    // With its only mouse detached, the driver is reported missing, yet both launches still
    // happen; contrast terminate_mouse below, which stops them.
    ASSERT_TRUE(simulation.mouse()->state().detach_mouse(0x00010203).ok());
    TDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    EXPECT_TRUE(p.isWarning(WarningNoDriver));
    EXPECT_EQ(launcher.launched.size(), 2u);
    // NoDriver's title wins over the waiting warning that is also set.
    EXPECT_EQ(p.warningTexts().title, "The TrackDeck driver is not running.") << "the first warning wins";
}

TEST_F(PaneCoreTest, WithoutADriverNothingElseIsTried) {
    ASSERT_TRUE(simulation.terminate_mouse().ok());
    TDPrefsPane& p = make_pane();
    p.mainViewDidLoad();
    EXPECT_EQ(p.warningFlags(), WarningNoDriver | WarningNoPointingDevice);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(p.activeDevice(), 0);
}

TEST_F(PaneCoreTest, ActiveDeviceIsTheLargestIdentifierAndRepeatsAreQuiet) {
    TDPrefsPane& p = make_pane();
    int changes = 0;
    ui::Observation watch = notifications.add_observer(kDeviceChangeNotification, nullptr,
                                                       [&](const ui::Notification&) { ++changes; });
    // The channel is connected directly and the flags cleared, so onDeviceChange runs without any
    // agent.
    ASSERT_EQ(p.driver().channel().ConnectToDriver(), 1);
    p.setWarningFlags(0); // connected, as once the agent answered
    p.onDeviceChange();
    EXPECT_EQ(p.activeDevice(), 0x00010203);
    // The bundle copy has no device file for this identifier, so the warning stays.
    EXPECT_TRUE(p.isWarning(WarningNoPointingDevice)) << "no description for this device";
    EXPECT_EQ(changes, 1);
    p.onDeviceChange();
    EXPECT_EQ(changes, 1) << "the same device again tells nobody";

    ASSERT_TRUE(simulation.mouse()->state().attach_mouse(0x80000001, 0).ok());
    p.onDeviceChange();
    // As an int32, 0x80000001 is negative; it wins over 0x00010203 only when identifiers are
    // compared unsigned.
    EXPECT_EQ(p.activeDevice(), static_cast<int32_t>(0x80000001)) << "compared unsigned";

    // The override is read at the next onDeviceChange and wins, even though no device 2004 is
    // attached.
    preferences.set_value("OverrideUniqueID", cf::Value::integer(2004), kPaneDomain, cf::UserScope::AnyUser,
                          cf::HostScope::CurrentHost);
    p.onDeviceChange();
    EXPECT_EQ(p.activeDevice(), 2004);
    ASSERT_TRUE(simulation.mouse()->state().detach_mouse(0x80000001).ok());
    ASSERT_TRUE(simulation.mouse()->state().detach_mouse(0x00010203).ok());
    // Once no device is attached, the active device is 0 and the override is ignored.
    p.onDeviceChange();
    EXPECT_EQ(p.activeDevice(), 0) << "no override without a device";
    EXPECT_TRUE(p.isWarning(WarningNoPointingDevice));
}

TEST_F(PaneCoreTest, AgentDeactivationWhileUnselectedIsAnsweredNo) {
    TDPrefsPane& p = make_pane();
    ASSERT_EQ(p.driver().channel().ConnectToDriver(), 1);
    p.setWarningFlags(0);
    // The agent becomes active while the pane is unselected, so the pane does not take control.
    p.didBackgroundActivate();
    EXPECT_FALSE(p.isInControlPanel()) << "not selected";
    // Answers 0 when the pane was not in control and 1 when it was and has now given control back.
    EXPECT_EQ(p.handleBackgroundDeactivatedEvent(), 0);
    EXPECT_FALSE(p.backgroundAppActive());

    p.didSelect();
    p.didBackgroundActivate();
    EXPECT_TRUE(p.isInControlPanel()) << "selected, active and the agent active";
    // The driver counts one settings editor once the pane is in control, and zero again after the
    // deactivation below.
    EXPECT_TRUE(editors_line().ends_with("settings editors at work 1")) << editors_line();
    EXPECT_EQ(p.handleBackgroundDeactivatedEvent(), 1);
    EXPECT_FALSE(p.isInControlPanel());
    EXPECT_TRUE(editors_line().ends_with("settings editors at work 0")) << editors_line();
}

TEST_F(PaneCoreTest, WarningViewShowsASpaceWithoutWarnings) {
    TDPrefsPane& p = make_pane();
    p.setWarningFlags(0);
    const WarningTexts none = p.warningTexts();
    EXPECT_FALSE(none.shown);
    // A single space rather than an empty string for both texts while nothing is shown.
    EXPECT_EQ(none.title, " ");
    EXPECT_EQ(none.info, " ");
    // With both flags set, the waiting title is chosen over the no-pointing-device one.
    p.setWarningFlags(WarningNoPointingDevice | WarningWaitingForBackground);
    EXPECT_EQ(p.warningTexts().title, "Starting TrackDeck Background…");
}

// The pane's shared fonts: a name ("1" the system font), a size and a bold flag, each its own string.
TEST_F(PaneCoreTest, FontsComeFromThreeStrings) {
    // The keys are appended to the copy's strings file, and the bundle is reopened so the pane
    // reads them.
    std::ofstream(bundle->resources_dir() / "English.lproj" / "TrackDeck.strings", std::ios::app)
        << "\n\"keyNamedFont\" = \"Lucida Grande\";\n\"keyNamedFontSize\" = \"12.5\";\n"
           "\"keyNamedFontBold\" = \"yes\";\n\"keyBoldSystem\" = \"1\";\n\"keyBoldSystemBold\" = \"Y\";\n";
    auto reopened = cf::Bundle::create(bundle->path());
    ASSERT_TRUE(reopened.ok());
    bundle.emplace(std::move(*reopened));
    TDPrefsPane& p = make_pane();
    EXPECT_EQ(p.loadTDFont("keyNamedFont"), ui::Font::named("Lucida Grande", 12.5).with_bold(true));
    // The name "1" selects the system font; keyBoldSystem has no size string, so the size is 0,
    // and "Y" sets bold.
    EXPECT_EQ(p.loadTDFont("keyBoldSystem"), ui::Font::bold_system(0)) << "no size string: size 0";
    EXPECT_EQ(p.loadTDFont("keyNoSuchFont"), std::nullopt);
    // The help buttons' font is the fixed system font of size 11, whatever the strings file holds.
    EXPECT_EQ(p.helpButtonFont(), ui::Font::system(11)) << "the shipped help buttons' font";
}

// A device whose layout file cannot be used: no layout, the no-pointing-device warning, and a message that
// names the file and the place; a usable layout clears the warning.
TEST_F(PaneCoreTest, ADeviceLayoutThatFailsLeavesTheWarningAndSaysWhere) {
    const fs::path devices = bundle->resources_dir() / "Support/TDDevices.tddev/Contents/Resources";
    fs::create_directories(devices);
    // UniqueID 66051 is 0x00010203, the mouse the fixture attached; ButtonLayoutNib "Broken" names
    // the Broken.layout file.
    std::ofstream(devices / "Test.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Version</key><string>2.0.0</string><key>Test Mouse</key><dict>"
           "<key>UniqueID</key><integer>66051</integer><key>ButtonLayoutNib</key><string>Broken</string>"
           "</dict></dict></plist>\n";
    // The Frame array holds three integers instead of four, which is what the expected message
    // reports.
    std::ofstream(devices / "Broken.layout")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>LayoutVersion</key><integer>1</integer><key>Content</key><dict>"
           "<key>Class</key><string>View</string><key>Frame</key><array><integer>0</integer>"
           "<integer>0</integer><integer>10</integer></array></dict></dict></plist>\n";
    TDPrefsPane& p = make_pane();
    ASSERT_EQ(p.driver().channel().ConnectToDriver(), 1);
    p.setWarningFlags(0);
    test::CapturedStderr captured;
    p.onDeviceChange();
    const std::string message = captured.finish();
    EXPECT_EQ(p.activeDevice(), 66051);
    EXPECT_FALSE(p.hasDeviceDescription());
    EXPECT_TRUE(p.isWarning(WarningNoPointingDevice));
    // The message is the pane's prefix, then the file path, then the key path inside the file and
    // the reason.
    EXPECT_EQ(message, "TrackDeck.prefPane: " + (devices / "Broken.layout").string() +
                           ": Content: Frame must be an array of four numbers\n");

    // The same device with a layout that loads.
    fs::copy_file(fs::path(CORVANE_MOUSE_RESOURCES) /
                      "TDDevices.tddev/Contents/Resources/ScoutWheelLayout.layout",
                  devices / "Broken.layout", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(CORVANE_MOUSE_RESOURCES) / "TDDevices.tddev/Contents/Resources/ScoutWheel.png",
                  devices / "ScoutWheel.png");
    // A fresh pane is made so the replaced layout is read at its next device change.
    pane.reset();
    TDPrefsPane& again = make_pane();
    ASSERT_EQ(again.driver().channel().ConnectToDriver(), 1);
    again.setWarningFlags(0);
    again.onDeviceChange();
    EXPECT_TRUE(again.hasDeviceDescription());
    EXPECT_FALSE(again.isWarning(WarningNoPointingDevice));
    ASSERT_TRUE(again.deviceNib()->buttons);
    // The device image's tool tip is the device's name key from Test.plist.
    EXPECT_EQ(again.deviceNib()->buttons->deviceimage()->tool_tip(), "Test Mouse");
}

// A minimal sheet host: localized_string returns the key itself so the texts pass through
// unchanged, there is no help font, and help books are ignored.
class AlertHost final : public sheets::SheetHost {
public:
    explicit AlertHost(test::UiFixture& ui) : ui_(ui) {}
    ui::Application& application() override { return ui_.application; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return std::string(key); }
    void open_help_book(std::string_view, std::string_view) override {}

private:
    test::UiFixture& ui_;
};

// The refusal of a change shows on the pane's alert sheet: the pane's texts, OK only.
TEST_F(PaneCoreTest, AlertsRunOnThePanesAlertSheet) {
    // A context without alert_sheet makes runAlert return false and show nothing.
    EXPECT_FALSE(make_pane().runAlert("m", "i", "OK")) << "without an alert sheet nothing shows";
    pane.reset();

    test::UiFixture ui;
    auto window = ui.make_window({595, 448}, "TrackDeck");
    AlertHost host(ui);
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "resources/sheets/AlertSheet.layout",
                  bundle->resources_dir() / "AlertSheet.layout");
    auto alert = sheets::ComCorvaneTDAlertSheet::create(host, *bundle);
    ASSERT_TRUE(alert.ok()) << alert.error().context();
    // Only the driver services, the bundle and the alert sheet are set; the other context fields
    // keep their defaults.
    PaneContext context;
    context.driver_services = &services;
    context.bundle = &*bundle;
    context.alert_sheet = alert->get();
    TDPrefsPane with_alert(context);
    ASSERT_TRUE(with_alert.runAlert("Only click", "Give another button a click first.", "Understood"));
    EXPECT_EQ(window->attached_sheet(), alert->get());
    EXPECT_EQ((*alert)->alert_message().string_value(), "Only click");
    EXPECT_EQ((*alert)->info_message().string_value(), "Give another button a click first.");
    EXPECT_EQ((*alert)->ok_button().title(), "Understood");
    // The cancel button is moved far off to the left, beyond x = -1000, so only OK can be clicked.
    EXPECT_LT((*alert)->cancel_button().frame().x, -1000) << "no cancel button";
    (*alert)->on_ok();
    // on_ok detaches the sheet from the window.
    EXPECT_EQ(window->attached_sheet(), nullptr);
}

} // namespace
} // namespace corvane::mouse_pane
