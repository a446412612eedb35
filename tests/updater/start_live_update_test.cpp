// A pane starting the updater: its bundle identifier goes into the updater's context, then the updater's
// bundle is launched; the updater's start reads the identifier back, once.
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "test_support.h"
#include "updater/start/start_live_update.h"
#include "updater/update_properties.h"

#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using corvane::test::TempDir;

// Keeps what it was asked to launch.
class KeptLaunches final : public workspace::Launcher {
public:
    // Executable paths passed to do_launch_application, in call order. URL and file opens are
    // refused with kParamErr and recorded nowhere.
    std::vector<std::filesystem::path> launched;

protected:
    base::Status do_open_url(std::string_view) override { return base::Error(base::kParamErr, "no"); }
    base::Status do_open_file(const std::filesystem::path&) override {
        return base::Error(base::kParamErr, "no");
    }
    // Records the executable and reports success without starting anything, so tests see what
    // would have run. Arguments are ignored.
    base::Status do_launch_application(const std::filesystem::path& executable,
                                       const std::vector<std::string>&) override {
        launched.push_back(executable);
        return base::Status();
    }
};

class StartLiveUpdateTest : public ::testing::Test {
protected:
    TempDir work;
    // Preferences are stored under the temporary folder. The updater side of the first test builds
    // a second Preferences on the same locations to read what this one wrote.
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    KeptLaunches launcher;
    std::filesystem::path app = work / "Corvane Live Update.app";

    // Lays out a minimal bundle: Info.plist names the executable under CFBundleExecutable, and the
    // executable file exists with owner permissions. The test without this layout expects
    // can_run_live_update to be false and kFnfErr.
    void install_updater() {
        std::filesystem::create_directories(app / "Contents/MacOS");
        corvane::test::write_text_file(
            app / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleExecutable</key><string>corvane-live-update</string>"
            "</dict></plist>");
        corvane::test::write_text_file(app / "Contents/MacOS/corvane-live-update", "#!/bin/sh\n");
        std::filesystem::permissions(app / "Contents/MacOS/corvane-live-update",
                                     std::filesystem::perms::owner_all);
    }
};

TEST_F(StartLiveUpdateTest, WritesTheContextThenLaunchesAndTheUpdaterReadsItOnce) {
    install_updater();
    EXPECT_TRUE(can_run_live_update(app));
    ASSERT_TRUE(start_live_update(preferences, launcher, "com.corvane.trackdeck.prefpane", app).ok());
    ASSERT_EQ(launcher.launched.size(), 1u);
    // The launcher receives the executable resolved from CFBundleExecutable, not the bundle
    // folder.
    EXPECT_EQ(launcher.launched[0], app / "Contents/MacOS/corvane-live-update");

    // The updater, another process, reads its context from the file.
    cf::Preferences updater_preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "updater", ""};
    Session session{loop, diagnostics, updater_preferences, ToolPaths{}};
    // The updater side uses its own Preferences on the same files, so the identifier can only
    // arrive through what start_live_update stored.
    ASSERT_TRUE(read_context_properties(session));
    EXPECT_EQ(session.settings.calling_bundle_identifier, "com.corvane.trackdeck.prefpane");
    Session again{loop, diagnostics, updater_preferences, ToolPaths{}};
    // The second read still succeeds when no context is left; it just leaves the identifier unset.
    ASSERT_TRUE(read_context_properties(again));
    EXPECT_FALSE(again.settings.calling_bundle_identifier.has_value()) << "a context is used once";
}

TEST_F(StartLiveUpdateTest, WithoutTheUpdaterNothingIsLaunched) {
    EXPECT_FALSE(can_run_live_update(app));
    auto status = start_live_update(preferences, launcher, "com.corvane.keydeck.prefpane", app);
    ASSERT_FALSE(status.ok());
    // A missing updater bundle gives kFnfErr and the launcher is never called. An empty bundle
    // identifier is refused with kParamErr.
    EXPECT_EQ(status.error().code(), base::kFnfErr);
    EXPECT_TRUE(launcher.launched.empty());
    EXPECT_EQ(start_live_update(preferences, launcher, "", app).error().code(), base::kParamErr);
}

TEST_F(StartLiveUpdateTest, AContextThatCannotBeWrittenLaunchesNothing) {
    install_updater();
    // The preferences folder is a file: nothing can be written below it.
    corvane::test::write_text_file(work / "blocked", "x");
    // Both preference folders sit below a regular file, so storing the context fails with kIoErr,
    // and nothing may be launched without a stored context.
    cf::Preferences blocked{
        cf::PreferenceLocations{work / "blocked", work / "blocked/ByHost", work / "anyuser", "m"}};
    auto status = start_live_update(blocked, launcher, "com.corvane.trackdeck.prefpane", app);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), base::kIoErr);
    EXPECT_TRUE(launcher.launched.empty());
}

} // namespace
} // namespace corvane::updater
