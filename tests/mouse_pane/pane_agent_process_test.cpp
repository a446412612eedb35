// The pane's core in this process against corvane-simdriverd and the real trackdeck-background: the
// connection without warnings, the driver's in-control-panel state, the save through the agent when the
// pane is deselected, and the launch of an agent that is not running.
#include "../mouse_agent/agent_fixture.h"
#include "driverapi/requests.h"
#include "mouse_pane/prefs_pane.h"
#include "platform/iokit/socket_backend.h"
#include "platform/workspace/xdg_open_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::mouse_pane {
namespace {

namespace fs = std::filesystem;
using mouse_agent::test::AgentProcessFixture;
using mouse_agent::test::eventually;

class PaneAgentTest : public AgentProcessFixture {
protected:
    PaneAgentTest() {
        // The pane's bundle as installed: its texts, and the agent's installation as its Support folder.
        const fs::path contents = pane_bundle_path / "Contents";
        fs::create_directories(contents);
        fs::copy(fs::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane/Contents", contents,
                 fs::copy_options::recursive);
        fs::create_directory_symlink(install.folder(), contents / "Resources/Support");
    }
    ~PaneAgentTest() override {
        pane.reset();
        transport.reset();
    }

    void open_pane() {
        auto created = ae::Transport::create(
            loop, ae::ProcessIdentity{base::fourcc("sprf"), base::fourcc("APPL"), "corvane-settings", 0, {}});
        ASSERT_TRUE(created.ok()) << created.error().context();
        transport = std::move(*created);
        auto opened = cf::Bundle::create(pane_bundle_path);
        ASSERT_TRUE(opened.ok());
        bundle.emplace(std::move(*opened));
        PaneContext context;
        context.driver_services = services.get();
        context.loop = &loop;
        context.transport = transport.get();
        context.launcher = &launcher;
        context.bundle = &*bundle;
        context.preferences = &preferences;
        context.keys = &keys;
        context.notifications = &notifications;
        pane = std::make_unique<TDPrefsPane>(context);
    }

    [[nodiscard]] std::string editors() const { return dump_line("settings editors at work"); }

    const fs::path pane_bundle_path = root.path() / "Panes/TrackDeck.prefPane";
    runloop::ManualClock pane_clock;
    runloop::RunLoop loop{pane_clock};
    std::unique_ptr<ae::Transport> transport;
    std::optional<cf::Bundle> bundle;
    std::unique_ptr<iokit::DriverServices> services = iokit::make_socket_driver_services();
    workspace::XdgOpenLauncher launcher;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    NoKeysHeld keys;
    ui::NotificationCenter notifications;
    std::unique_ptr<TDPrefsPane> pane;
    const fs::path user_prefs_file = root.home() / ".config/corvane/Preferences/com.corvane.trackdeck.plist";
};

TEST_F(PaneAgentTest, SelectedPaneIsInControlAndDeselectingSavesThroughTheAgent) {
    start_driver();
    simctl({"attach", "2004"});
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();

    open_pane();
    pane->mainViewDidLoad();
    EXPECT_EQ(pane->warningFlags(), 0) << pane->warningTexts().title;
    EXPECT_TRUE(pane->backgroundAppActive());
    EXPECT_EQ(pane->activeDevice(), 2004);
    EXPECT_NE(editors().find("settings editors at work 0"), std::string::npos) << "not selected yet";
    pane->didSelect();
    EXPECT_TRUE(pane->isInControlPanel());
    EXPECT_NE(editors().find("settings editors at work 1"), std::string::npos) << editors();

    // An edit straight into the driver, as the pane's views make them.
    std::array<uint8_t, 4> speed = {0xc2, 0x01, 0x00, 0x00};
    ASSERT_EQ(pane->driver().driverAccessGlobalData(driverapi::kGlobalChordSpeed,
                                                    driverapi::ItemDirection::Write, speed),
              1);
    fs::remove(user_prefs_file);
    pane->didUnselect();
    EXPECT_FALSE(pane->isInControlPanel());
    EXPECT_NE(editors().find("settings editors at work 0"), std::string::npos) << editors();
    ASSERT_TRUE(fs::exists(user_prefs_file)) << "the agent saved when asked";
    cf::Preferences saved_preferences(cf::PreferenceLocations::for_current_user());
    const cf::Value saved = saved_preferences.copy_value("TDPrefData", "com.corvane.trackdeck",
                                                         cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    ASSERT_NE(saved.as_dictionary(), nullptr);
    EXPECT_EQ(
        saved.as_dictionary()->get("SystemWideData").as_dictionary()->get("ChordingSpeedData").as_integer(),
        450);

    // Deselected, losing activation sends nothing more; nor does a second deselection while unselected
    // and deactivated.
    fs::remove(user_prefs_file);
    pane->onDeactivate();
    EXPECT_FALSE(fs::exists(user_prefs_file));

    // The agent's notifications reach the pane through the host's handlers.
    pane->didSelect();
    pane->onActivate();
    write_session(getuid(), false);
    // The agent waits for the pane's answer to 'bdac'; the pane's loop serves what has arrived (on its
    // manual clock a run ends as soon as nothing is ready).
    ASSERT_TRUE(eventually([&] {
        loop.run_until([&] { return !pane->backgroundAppActive(); });
        return !pane->backgroundAppActive();
    }));
    EXPECT_FALSE(pane->isInControlPanel());
}

TEST_F(PaneAgentTest, AgentNotRunningIsLaunchedAndWaitedFor) {
    start_driver();
    simctl({"attach", "2004"});
    open_pane();
    corvane::test::CapturedStderr errors;
    pane->mainViewDidLoad();
    // The agent the pane launched shares this standard error and may have said its first lines already.
    EXPECT_THAT(errors.finish(),
                ::testing::HasSubstr("TrackDeck.prefPane - Launch of AddLoginItem.app Failed\n"))
        << "the login-item helper is not installed here";
    EXPECT_EQ(pane->warningFlags() & ~WarningNoPointingDevice, WarningWaitingForBackground);
    EXPECT_EQ(pane->warningTexts().title, "Starting TrackDeck Background…");
    ASSERT_TRUE(pane->backgroundAppTimerIsRunning());

    // Each tick asks again; between ticks the launched agent gets going in its own time.
    int ticks = 0;
    ASSERT_TRUE(eventually([&] {
        runloop::advance_and_run(loop, pane_clock, std::chrono::seconds(1));
        ++ticks;
        return pane->isConnected();
    }));
    EXPECT_LE(ticks, 21);
    EXPECT_FALSE(pane->backgroundAppTimerIsRunning());
    EXPECT_EQ(pane->warningFlags(), 0);
    EXPECT_EQ(pane->activeDevice(), 2004);
    // The launched agent is ours to end. It may close the connection before its answer to quit is written.
    const auto quit = client().ask(ae::kCoreEventClass, ae::kAEQuitApplication);
    EXPECT_TRUE(quit.ok() || quit.code() == ae::kConnectionInvalid)
        << quit.code() << " " << quit.error().context();
}

} // namespace
} // namespace corvane::mouse_pane
