// The installer's window on the view model, with packages made from the staged installer bundle: the page
// sequence for the information file's variants, the buttons and bullets, the license sheet, the error
// page, the Finished page's restart and the hand-off to the updater (stepped with a manual clock).
#include "installer/app/ci_main_window.h"
#include "installer_test_context.h"
#include "platform/cf/plist_io.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_metrics.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::installer {
namespace {

using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

// The English texts of the installer, to compare what the window shows.
std::string ci_text(std::string_view key) {
    // The staged bundle is opened once and kept for every later call; if it cannot be opened, each
    // key comes back unchanged, so the window's texts are then compared with the raw keys.
    static auto bundle = cf::Bundle::create(test::staged_installer_bundle());
    return bundle.ok() ? bundle->localized_string(key, "CorvaneInstaller") : std::string(key);
}

// A launcher that refuses URLs and files and, for applications, records the executable path. When
// `fail` is set it returns an I/O error whose text, "refused by the test", the failed hand-off
// test looks for in the console log.
class TestLauncher final : public workspace::Launcher {
public:
    // Executables in launch order; the hand-off test expects exactly one, the updater's `clu`.
    std::vector<std::filesystem::path> launched;
    bool fail = false;

protected:
    // Opening a URL or a file always gets an error here, so the window cannot use these paths
    // without it showing up as an error.
    base::Status do_open_url(std::string_view) override { return base::Error(base::kParamErr, "no URLs"); }
    base::Status do_open_file(const std::filesystem::path&) override {
        return base::Error(base::kParamErr, "no files");
    }
    base::Status do_launch_application(const std::filesystem::path& executable,
                                       const std::vector<std::string>&) override {
        if (fail)
            return base::Error(base::kIoErr, "refused by the test");
        launched.push_back(executable);
        return base::Status();
    }
};

// An updater watch that counts down: `updater_running` answers true while `running_ticks` is above
// zero before the decrement, then false from then on. `asked` counts every query.
class TestWatch final : public UpdaterWatch {
public:
    int running_ticks = 0;
    int asked = 0;
    bool updater_running() override {
        ++asked;
        // Post-decrement trace with `running_ticks` = 2: the calls answer true (2→1), true (1→0),
        // false (0→-1), false (-1→-2), and so on; the counter keeps falling and never answers true
        // again.
        return running_ticks-- > 0;
    }
};

// The window on a manual clock. Timers fire only when a test calls `clock.advance` and then
// `loop.run_pending`. The package is a copy of the staged bundle, and the services point into the
// temporary folder.
class InstallerWindowTest : public ::testing::Test {
protected:
    TempDir work;
    // With a manual clock, nothing timed runs on its own; the hand-off test moves time forward in
    // 500 ms steps.
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "Corvane Installer", ""};
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    power::RecordingSystemPower power;
    TestLauncher launcher;
    TestWatch watch;
    // A copy of the staged installer, so tests can write resources and the information file
    // without touching the build's staging folder.
    std::filesystem::path package = work / "Package.app";
    // `open()` hands these paths to the services, so a test that changes them must do so before it
    // calls `open()`, as the failed-command test does with the helper.
    updater::ToolPaths tools = test::TestContext::tools();
    // Filled by `open()`; each later `open()` replaces it with the bundle as it is on disk at that
    // moment.
    std::optional<cf::Bundle> bundle;
    std::shared_ptr<CIMainWindow> window;
    // Counts calls of the termination callback given to the services. Both the Quit and the
    // Restart buttons end there.
    int terminations = 0;

    // Builds the package before any test calls `open()`. It writes the readme, the license and an
    // HTML page that the information-file variants name, the Helpers folder under Installer Items,
    // and a minimal updater application outside the package.
    void SetUp() override {
        diagnostics.set_initial_display_level(0xFFBFFFFF);
        std::filesystem::copy(test::staged_installer_bundle(), package,
                              std::filesystem::copy_options::recursive);
        resource("Readme.txt", "Read me first.");
        resource("License.rtf", "{\\rtf1 The {\\b license} terms.}");
        resource("Page.html", "<p>not a readme</p>");
        // The hand-off test expects this folder's path in the InstallerInfo preference, so it must
        // exist even though it stays empty.
        std::filesystem::create_directories(package / "Contents/Resources/Installer Items/Helpers");
        // The updater bundle's Info.plist names its executable `clu`, so launching the updater
        // resolves to Contents/MacOS/clu, the path the hand-off test expects.
        write_text_file(work / "Corvane Live Update.app/Contents/Info.plist",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                        "<key>CFBundleExecutable</key><string>clu</string></dict></plist>");
        write_text_file(work / "Corvane Live Update.app/Contents/MacOS/clu", "#!/bin/sh\n");
        // `owner_all` includes the execute bit, so the script counts as a runnable executable.
        std::filesystem::permissions(work / "Corvane Live Update.app/Contents/MacOS/clu",
                                     std::filesystem::perms::owner_all);
    }
    // Closes the window before dropping it, then runs whatever closing left pending on the loop,
    // while the fixture's members that the loop work may use are still alive.
    void TearDown() override {
        if (window)
            window->close();
        window.reset();
        loop.run_pending();
    }

    // Writes under Contents/Resources of the package copy; the file has to be in place before
    // `open()` reads the bundle.
    void resource(const std::string& name, const std::string& text) {
        write_text_file(package / "Contents/Resources" / name, text);
    }
    // The information file from its root dictionary's inner XML.
    void iif(const std::string& inner) {
        // Wraps `inner` in a plist root dictionary; an empty `inner` gives an empty dictionary,
        // which has no Install entry.
        resource("CVGInstaller.plist",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + inner +
                     "</dict></plist>");
    }
    // Opens the package from disk and builds the window. After the launcher and the watch, the
    // services take the install root, the temporary folder, the updater application and the
    // termination callback, in that order.
    void open() {
        auto made = cf::Bundle::create(package);
        ASSERT_TRUE(made.ok());
        bundle = std::move(*made);
        InstallerServices services{diagnostics,
                                   preferences,
                                   *bundle,
                                   tools,
                                   power,
                                   launcher,
                                   watch,
                                   work / "root",
                                   work / "tmp/CorvInstallTemp",
                                   work / "Corvane Live Update.app",
                                   [this] { ++terminations; }};
        // If creation fails, the assertion's message shows the error context of the failed
        // creation.
        auto created = CIMainWindow::create(application, std::move(services));
        ASSERT_TRUE(created.ok()) << created.error().context();
        window = *created;
    }

    // The text of each bullet row's name field, top to bottom, in the window's bullet order.
    std::vector<std::string> bullet_names() const {
        std::vector<std::string> names;
        for (const auto& bullet : window->bullets())
            names.push_back(bullet->name_field().string_value());
        return names;
    }
    // Image names, as the tests read them: "bulletBlue" marks the current page, "bulletGray" a
    // page already done, and "bulletGrayDisabled" a page not reached yet.
    std::vector<std::string> bullet_images() const {
        std::vector<std::string> names;
        for (const auto& bullet : window->bullets())
            names.push_back(bullet->image_name());
        return names;
    }
};

// An Install dictionary with an empty command list. Tests append it so the information file is
// valid and the install ends as soon as it starts.
constexpr const char* kEmptyInstall = "<key>Install</key><dict><key>Commands</key><array/></dict>";

// A license with no page before it: the Back button is off, and the OK button reads Install
// because the install follows directly.
TEST_F(InstallerWindowTest, LicenseOnlyGoesLicenseInstallingFinishedWithBackDisabled) {
    iif(std::string("<key>License</key><dict><key>File</key><string>License</string>"
                    "<key>FileType</key><string>rtf</string></dict>") +
        kEmptyInstall);
    open();
    EXPECT_EQ(window->current_view(), &window->license_view());
    EXPECT_EQ(window->label().string_value(), ci_text("keyLicenseLabel"));
    EXPECT_FALSE(window->license_view().back_button->is_enabled());
    EXPECT_EQ(window->license_view().ok_button->title(), ci_text("keyButtonInstall"));
    // The RTF source "{\rtf1 The {\b license} terms.}" is shown with its control words and groups
    // removed, which leaves "The license terms."
    EXPECT_EQ(window->license_view().text_view->string(), "The license terms.");
    EXPECT_THAT(bullet_names(), ElementsAre(ci_text("keyLicenseBullet"), ci_text("keyInstallingBullet"),
                                            ci_text("keyFinishedBullet")));
    EXPECT_THAT(bullet_images(), ElementsAre("bulletBlue", "bulletGrayDisabled", "bulletGrayDisabled"));
    // Bullets are rows: each one further down by the row height and 4 points.
    const auto& rows = window->bullets();
    // The test expects consecutive rows 22 points apart, so rows 0 and 2 are 44 points apart.
    EXPECT_DOUBLE_EQ(rows[0]->bullet().frame().y - rows[1]->bullet().frame().y, 22.0);
    EXPECT_DOUBLE_EQ(rows[0]->name_field().frame().y - rows[2]->name_field().frame().y, 44.0);

    // Disagree keeps the page; Agree goes on (the empty list finishes at once).
    window->license_view().ok_button->perform_click();
    // OK on the license page does not move on; it opens the agreement sheet, whose OK button is
    // the Agree title.
    ASSERT_TRUE(window->alert_sheet()->sheet_is_visible());
    EXPECT_EQ(window->alert_sheet()->ok_button().title(), ci_text("keyLicenseSheetOK"));
    window->alert_sheet()->on_cancel();
    EXPECT_EQ(window->current_view(), &window->license_view());
    window->license_view().ok_button->perform_click();
    // Agreeing starts the empty command list, which ends without any loop pumping, so the Finished
    // page is current right away.
    window->alert_sheet()->on_ok();
    EXPECT_EQ(window->current_view(), &window->finished_view());
    // Installing is in the history even though it passes at once, so every page shown is recorded,
    // not only the ones that waited.
    EXPECT_THAT(window->page_history(), ElementsAre(ci_text("keyLicenseLabel"), ci_text("keyInstallingLabel"),
                                                    ci_text("keyFinishedLabel")));
    EXPECT_THAT(bullet_images(), ElementsAre("bulletGray", "bulletGray", "bulletBlue"));
    EXPECT_EQ(window->finished_view().status_description->string_value(), ci_text("keyInstallComplete"));
    // The progress bar is left full after a finished run.
    EXPECT_EQ(window->installing_view().progress_bar->value(), 100.0);
}

// With no Readme and no License in the information file, Welcome is the first page and the first
// bullet.
TEST_F(InstallerWindowTest, WithoutReadmeOrLicenseTheWelcomePageComesFirst) {
    iif(kEmptyInstall);
    open();
    EXPECT_EQ(window->current_view(), &window->welcome_view());
    EXPECT_THAT(bullet_names(), ElementsAre(ci_text("keyWelcomeBullet"), ci_text("keyInstallingBullet"),
                                            ci_text("keyFinishedBullet")));
    window->welcome_view().ok_button->perform_click();
    EXPECT_EQ(window->current_view(), &window->finished_view());
    // When only Quit is offered, the Cancel button is moved far off the window instead of being
    // shown.
    EXPECT_TRUE(window->finished_view().cancel_button->frame().x < -1000) << "Quit alone";
    EXPECT_EQ(window->finished_view().ok_button->title(), ci_text("keyButtonQuit"));
    window->finished_view().ok_button->perform_click();
    EXPECT_EQ(terminations, 1);
    // Quit ends the program without any power request; only Restart makes one.
    EXPECT_TRUE(power.requests().empty());
}

// FileType is matched without regard to case ("TXT", "RTF"), and IsUninstall turns the license's
// OK title into Uninstall.
TEST_F(InstallerWindowTest, ReadmeAndLicenseWithBackAndTheirButtonTitles) {
    iif("<key>Readme</key><dict><key>File</key><string>Readme</string><key>FileType</key><string>TXT</"
        "string></dict>"
        "<key>License</key><dict><key>File</key><string>License</string><key>FileType</key><string>RTF</"
        "string></dict>"
        "<key>Install</key><dict><key>IsUninstall</key><true/><key>Commands</key><array/></dict>");
    open();
    ASSERT_EQ(window->current_view(), &window->readme_view());
    EXPECT_EQ(window->readme_view().text_view->string(), "Read me first.");
    EXPECT_EQ(window->readme_view().ok_button->title(), ci_text("keyButtonContinue"));
    window->readme_view().ok_button->perform_click();
    ASSERT_EQ(window->current_view(), &window->license_view());
    // Back is on because the readme page comes before the license.
    EXPECT_TRUE(window->license_view().back_button->is_enabled());
    EXPECT_EQ(window->license_view().ok_button->title(), ci_text("keyButtonUninstall"));
    // Four bullets here, one each for readme, license, installing and finished.
    EXPECT_THAT(bullet_images(),
                ElementsAre("bulletGray", "bulletBlue", "bulletGrayDisabled", "bulletGrayDisabled"));

    // Going back sets the license page's bullet back to not reached, not to done.
    window->license_view().back_button->perform_click();
    EXPECT_EQ(window->current_view(), &window->readme_view());
    EXPECT_EQ(window->license_view().bullet_state(), kBulletNotReached);
    EXPECT_THAT(bullet_images(),
                ElementsAre("bulletBlue", "bulletGrayDisabled", "bulletGrayDisabled", "bulletGrayDisabled"));
}

// Each malformed information file must open straight onto the error page. The cases cover no
// Install dictionary, a readme of an unsupported type, a readme file that does not exist, one
// command with two kinds, Commands given as a string, and an InstallFiles source that climbs out
// of the items folder.
TEST_F(InstallerWindowTest, BrokenInformationEndsOnTheErrorPage) {
    const std::string cases[] = {
        "", // no Install dictionary
        std::string("<key>Readme</key><dict><key>File</key><string>Page</string>"
                    "<key>FileType</key><string>html</string></dict>") +
            kEmptyInstall,
        std::string("<key>Readme</key><dict><key>File</key><string>Missing</string>"
                    "<key>FileType</key><string>txt</string></dict>") +
            kEmptyInstall,
        "<key>Install</key><dict><key>Commands</key><array><dict><key>LaunchScript</key><dict>"
        "<key>FileName</key><string>a.sh</string></dict><key>InstallFiles</key><dict>"
        "<key>Source</key><string>a</string></dict></dict></array></dict>",
        "<key>Install</key><dict><key>Commands</key><string>a.sh</string></dict>",
        "<key>Install</key><dict><key>Commands</key><array><dict><key>InstallFiles</key><dict>"
        "<key>Source</key><string>../../outside</string></dict></dict></array></dict>",
    };
    // One fixture serves every case: the previous window is closed before the information file is
    // rewritten and the package is opened again.
    for (const std::string& inner : cases) {
        if (window)
            window->close();
        iif(inner);
        open();
        ASSERT_EQ(window->current_view(), &window->finished_view()) << inner;
        EXPECT_EQ(window->finished_view().status_description->string_value(),
                  ci_text("keyInvalidInstallerInfoError"));
        EXPECT_EQ(window->finished_view().status_info_text->string(),
                  ci_text("keyInvalidInstallerInfoErrorInfo"));
        EXPECT_EQ(window->finished_view().ok_button->title(), ci_text("keyButtonQuit"));
        // On the error page the last bullet, Finished, is the current one.
        EXPECT_EQ(window->bullets().back()->image_name(), "bulletBlue");
    }
    // With no information file at all, the window still opens, on the error page with Finished as
    // its only bullet.
    std::filesystem::remove(package / "Contents/Resources/CVGInstaller.plist");
    window->close();
    open();
    EXPECT_EQ(window->current_view(), &window->finished_view());
    EXPECT_THAT(bullet_names(), ElementsAre(ci_text("keyFinishedBullet")));
}

// NeedsRestart makes OK the Restart button and shows Quit as a visible Cancel button (x ≥ 0).
// Restart makes one power request and then ends the program.
TEST_F(InstallerWindowTest, NeedsRestartOffersRestartAndQuit) {
    iif(std::string(kEmptyInstall) + "<key>Finish</key><dict><key>NeedsRestart</key><true/></dict>");
    open();
    window->welcome_view().ok_button->perform_click();
    auto& finished = window->finished_view();
    EXPECT_EQ(finished.ok_button->title(), ci_text("keyButtonRestart"));
    EXPECT_EQ(finished.cancel_button->title(), ci_text("keyButtonQuit"));
    EXPECT_GE(finished.cancel_button->frame().x, 0);
    EXPECT_EQ(finished.status_info_field->string_value(), ci_text("keyInstallCompleteInfoRestart"));
    finished.ok_button->perform_click();
    EXPECT_EQ(power.requests().size(), 1u);
    EXPECT_EQ(terminations, 1);
}

// LaunchCLU launches the updater when the Finished page comes up, stores its context preferences,
// and keeps both buttons off while a 500 ms timer polls the watch.
TEST_F(InstallerWindowTest, TheHandOffWaitsForTheUpdaterToEnd) {
    iif(std::string(kEmptyInstall) + "<key>Finish</key><dict><key>LaunchCLU</key><true/></dict>");
    open();
    // This must be set before the click, because the hand-off and the first poll follow from
    // reaching the Finished page.
    watch.running_ticks = 2;
    window->welcome_view().ok_button->perform_click();
    auto& finished = window->finished_view();
    ASSERT_THAT(launcher.launched, ElementsAre(work / "Corvane Live Update.app/Contents/MacOS/clu"));
    const auto user = cf::UserScope::CurrentUser;
    const auto host = cf::HostScope::AnyHost;
    // A separate Preferences object over the same locations, so the check sees what the window
    // stored, not what the window's own object holds in memory.
    cf::Preferences reader{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    EXPECT_EQ(reader.copy_value("InstallerInfo", updater::kUpdaterContextDomain, user, host),
              cf::Value::string((package / "Contents/Resources/Installer Items/Helpers").string()));
    EXPECT_EQ(reader.copy_value("InstallerNoRestart", updater::kUpdaterContextDomain, user, host),
              cf::Value::boolean(true));
    // Two ticks with the updater, then three without it keep the buttons off; the fourth gives them back.
    for (int tick = 1; tick <= 5; ++tick) {
        EXPECT_FALSE(finished.ok_button->is_enabled()) << tick;
        EXPECT_FALSE(finished.cancel_button->is_enabled()) << tick;
        clock.advance(500ms);
        // Each step moves time 500 ms and runs the one poll that falls due. `asked` ends at 6
        // after six steps, which shows one query per tick and none at the click itself.
        loop.run_pending();
    }
    EXPECT_FALSE(finished.ok_button->is_enabled());
    clock.advance(500ms);
    loop.run_pending();
    EXPECT_TRUE(finished.ok_button->is_enabled());
    // Once the buttons are back, the poll timer is stopped, so later ticks ask the watch nothing
    // more.
    EXPECT_FALSE(finished.clu_timer_running());
    EXPECT_EQ(watch.asked, 6);
}

// If the updater launch fails, there is nothing to wait for: the buttons are on at once, no timer
// runs, and the launcher's error text is written to the console log.
TEST_F(InstallerWindowTest, AFailedHandOffGivesTheButtonsBackAtOnce) {
    iif(std::string(kEmptyInstall) + "<key>Finish</key><dict><key>LaunchCLU</key><true/></dict>");
    launcher.fail = true;
    open();
    window->welcome_view().ok_button->perform_click();
    EXPECT_TRUE(window->finished_view().ok_button->is_enabled());
    EXPECT_FALSE(window->finished_view().clu_timer_running());
    bool logged = false;
    for (const std::string& line : console.lines())
        logged = logged || line.find("refused by the test") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(InstallerWindowTest, AFailedCommandEndsOnTheErrorPageWithEveryPageDone) {
    iif("<key>Install</key><dict><key>Authenticate</key><true/><key>Commands</key><array><dict>"
        "<key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string></dict></dict></array></dict>"
        "<key>Finish</key><dict><key>NeedsRestart</key><true/><key>LaunchCLU</key><true/></dict>");
    resource("Installer Items/a.sh", "exit 0\n");
    // No administrator rights can be had: the helper does not exist.
    tools.update_helper = work / "no-helper";
    open();
    // The run completes from the loop with -1002.
    window->welcome_view().ok_button->perform_click();
    // The run ends through loop callbacks, and the clock is not moved, so only work that is
    // already due runs. Up to ten rounds are pumped until the Finished page appears.
    for (int i = 0; i < 10 && window->current_view() != &window->finished_view(); ++i)
        loop.run_pending();
    ASSERT_EQ(window->current_view(), &window->finished_view());
    EXPECT_EQ(window->finished_view().status_description->string_value(),
              ci_text("keyInstallFailedNotAuthenticated"));
    EXPECT_EQ(window->finished_view().ok_button->title(), ci_text("keyButtonQuit"));
    // A failed run skips the updater hand-off and offers Quit, even though the file asks for both
    // LaunchCLU and NeedsRestart.
    EXPECT_TRUE(launcher.launched.empty());
    // After a failure every earlier page is marked done, and Finished is current.
    EXPECT_THAT(bullet_images(), ElementsAre("bulletGray", "bulletGray", "bulletBlue"));
}

// A child process takes a write lock on the file so that the parent can check it from outside.
// fcntl record locks belong to the process that sets them and are released when it exits.
TEST(LockUpdaterWatchTest, SeesALockHeldByAnotherProcessWithoutTakingIt) {
    TempDir work;
    const auto file = work / "corvane-live-update.lock";
    write_text_file(file, "");
    // A file that no process has locked reads as not held.
    EXPECT_FALSE(lock_file_is_held(file));
    // `ready` carries the child's lock result to the parent. `release` holds the child until the
    // parent closes its write end, which makes the child's blocking read return.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child closes its copy of the release write end first; otherwise its own open descriptor
    // would keep its read from ever ending.
    if (child == 0) {
        ::close(release[1]);
        int fd = ::open(file.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_SETLK does not block. The value-initialized `l_start` and `l_len` of 0 cover the whole
        // file. 'y' reports success and 'n' failure.
        char byte = ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child reports, so the checks below always run while the lock is in place.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_TRUE(lock_file_is_held(file));
    // Asking twice does not take or drop the other process's lock; a link is never followed.
    EXPECT_TRUE(lock_file_is_held(file));
    // The link points at the locked file, yet it reads as not held, because the check does not
    // follow links.
    std::filesystem::create_symlink(file, work / "link.lock");
    EXPECT_FALSE(lock_file_is_held(work / "link.lock"));
    ::close(release[1]);
    // After the release the child exits, and its exit drops its lock, so the last check sees the
    // file free.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(lock_file_is_held(file));
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
}

} // namespace
} // namespace corvane::installer
