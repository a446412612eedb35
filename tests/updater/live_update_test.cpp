// The updater's window driving whole sessions: signed update folders (tests/support/make_update_folder.py)
// served by the real FTP server on loopback, real scripts and the privileged helper (run directly, as the
// tests run as root), the bundle's own texts and view files; the person's part played with gestures on
// the view model. Then the program itself, run unattended.
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "ftp_server.h"
#include "platform/cf/plist_io.h"
#include "platform/power/system_power.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_metrics.h"
#include "program_runner.h"
#include "test_support.h"
#include "updater/live_update/clu_main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace corvane::updater {
namespace {

using corvane::test::FtpServer;
using corvane::test::FtpServerOptions;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::Contains;
using ::testing::HasSubstr;

// Longest time run_until waits before the watchdog stops the loop and fails the test.
constexpr auto kWatchdog = std::chrono::seconds(30);
constexpr const char* kBundleName = "Corvane Live Update.app";

// The bundle as staged by the build; every test copies it rather than changing it.
std::filesystem::path staged_bundle() {
    return std::filesystem::path(CORVANE_BUILD_DIR) / "stage/lib/corvane" / kBundleName;
}

// The English texts of the bundle, to compare what the window shows.
std::string text_of(std::string_view key) {
    // Loaded once for the whole process. If loading fails, each text is just its key, so
    // comparisons against the window fail and show which key was meant.
    static auto bundle = cf::Bundle::create(staged_bundle());
    return bundle.ok() ? bundle->localized_string(key, "CLU") : std::string(key);
}

std::string fixture_script() {
    return std::string(CORVANE_SOURCE_DIR) + "/tests/support/make_update_folder.py";
}

// Every level except the echo of privileged output.
struct RecordedDiagnostics {
    // Keeps each console line so tests can search the log with log().
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "Corvane Live Update", ""};
    // Set in the constructor so messages are recorded from the moment the window is created.
    RecordedDiagnostics() { diagnostics.set_initial_display_level(0xFFBFFFFF); }
};

// Writes the bundle (the staged one with its property file pointed at `server_id`) into `app`.
void make_bundle(const std::filesystem::path& app, const std::string& server_id,
                 const std::string& public_key) {
    // Recursive copy of the staged bundle; only its property file is then replaced.
    std::filesystem::copy(staged_bundle(), app, std::filesystem::copy_options::recursive);
    // A new dictionary with these four keys replaces the staged CLUProp.plist entirely.
    auto properties = cf::Value::dictionary();
    properties.as_dictionary()->set("UpdateServer", cf::Value::string(server_id));
    properties.as_dictionary()->set("UpdateDirectory", cf::Value::string("/"));
    properties.as_dictionary()->set("UpdateInformationFile", cf::Value::string("CLUUpdates.plist"));
    properties.as_dictionary()->set("UpdatePublicKey", cf::Value::string(public_key));
    // An ASSERT inside a helper returns only from the helper, so callers go on even after a failed
    // write.
    ASSERT_TRUE(cf::write_property_list_file(app / "Contents/Resources/CLUProp.plist", properties).ok());
}

// Members are built in declaration order: the loop needs the clock, the panels need the loop, and
// the application needs all three. They are destroyed in reverse, after TearDown.
class LiveUpdateTest : public ::testing::Test {
protected:
    TempDir work;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    RecordedDiagnostics recorded;
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    power::RecordingSystemPower power;
    // Filled by start() and kept in the fixture for the rest of the test.
    std::optional<cf::Bundle> bundle;
    std::shared_ptr<CLUMainWindow> window;
    std::unique_ptr<FtpServer> server;
    // Valid because work is declared first, so it exists before these paths are made from it.
    std::filesystem::path served = work / "served";
    std::filesystem::path sources = work / "sources";
    std::filesystem::path outside = work / "outside";
    std::string public_key;
    // Counts calls to the termination callback given to the window; each finished session should
    // add exactly one.
    int terminations = 0;

    void SetUp() override {
        std::filesystem::create_directories(sources);
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories(served);
    }
    // Deletes the session's download folder, closes the window and drops it, then runs tasks still
    // queued on the loop.
    void TearDown() override {
        if (window) {
            std::error_code ignored;
            std::filesystem::remove_all(window->session().settings.download_path, ignored);
            window->close();
        }
        window.reset();
        loop.run_pending();
    }

    void source(const std::string& relative, const std::string& text) {
        write_text_file(sources / relative, text);
    }
    // Runs the fixture script over sources and the JSON, writing signed files into served. The
    // script prints "PUBLIC_KEY " followed by the key, which is saved for start().
    void publish(const std::string& updates_json) {
        write_text_file(work / "updates.json", updates_json);
        auto run = corvane::test::run_program("/usr/bin/python3",
                                              {fixture_script(), "--key", (work / "key.pem").string(),
                                               "--files", sources.string(), "--updates",
                                               (work / "updates.json").string(), "--out", served.string()});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        auto at = run.out.find("PUBLIC_KEY ");
        ASSERT_NE(at, std::string::npos);
        // 11 is the length of "PUBLIC_KEY "; the rest of the output is taken and trailing newlines
        // are trimmed off.
        public_key = run.out.substr(at + 11);
        while (!public_key.empty() && public_key.back() == '\n')
            public_key.pop_back();
    }
    // The root is always forced to served, whatever the caller set.
    void serve(FtpServerOptions options = {}) {
        options.root = served;
        server = std::make_unique<FtpServer>(options);
    }
    // The helper that grants administrator rights; a program that always fails stands for a person
    // who cancels the password prompt.
    std::filesystem::path rights_helper = corvane::test::built_program("corvane-update-helper");
    ToolPaths tools() const {
        ToolPaths paths;
        paths.mount_image = corvane::test::built_program("corvane-mount-image");
        paths.update_helper = rights_helper;
        return paths;
    }
    // Starts the window against `server_id` (the running server's by default).
    void start(std::string server_id = {}) {
        if (server_id.empty())
            server_id = server->server_id();
        // Before any publish() there is no key, so a fixed placeholder fills the property.
        make_bundle(work / kBundleName, server_id, public_key.empty() ? "AAAA" : public_key);
        auto made = cf::Bundle::create(work / kBundleName);
        ASSERT_TRUE(made.ok());
        bundle = std::move(*made);
        // The last service counts terminations instead of ending the process.
        LiveUpdateServices services{recorded.diagnostics,      preferences, *bundle, tools(), power,
                                    [this] { ++terminations; }};
        auto created = CLUMainWindow::create(application, std::move(services));
        ASSERT_TRUE(created.ok()) << created.error().context();
        window = *created;
    }
    // Writes the value for the current user on any host, then synchronizes that same domain and
    // scope, so the window sees it when it starts.
    void set_context(std::string_view key, cf::Value value) {
        preferences.set_value(key, std::move(value), kUpdaterContextDomain, cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        preferences.synchronize(kUpdaterContextDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    }

    // Runs the real loop until done() holds. A one-shot watchdog sets timed_out and stops the
    // loop, and the predicate also ends on timed_out, so a hung session fails with what as its
    // message instead of blocking.
    template <typename Done>
    void run_until(Done done, const char* what) {
        bool timed_out = false;
        auto watchdog = loop.add_one_shot(kWatchdog, [&] {
            timed_out = true;
            loop.stop();
        });
        ASSERT_TRUE(watchdog.ok());
        loop.run_until([&] { return done() || timed_out; });
        ASSERT_FALSE(timed_out) << "waited in vain for " << what;
    }
    bool alert_up() const { return window->alert_sheet()->sheet_is_visible(); }
    // Also returns when the window exits, so callers check alert_up() or exited() afterwards.
    void wait_for_alert() {
        run_until([&] { return alert_up() || window->exited(); }, "an alert");
    }
    std::string alert_message() const { return window->alert_sheet()->alert_message().string_value(); }
    std::string alert_info() const { return window->alert_sheet()->info_message().string_value(); }
    // Fails unless an alert is showing, then clicks OK or Cancel on it.
    void answer_alert(bool ok) {
        ASSERT_TRUE(alert_up());
        auto& alert = *window->alert_sheet();
        ASSERT_TRUE(ui::testing::click(ok ? alert.ok_button() : alert.cancel_button()).ok());
    }
    // Waits for the list with all its sizes filled in. It also stops early on an alert or an exit,
    // so tests that need the list assert the state afterwards.
    void wait_for_complete_list() {
        run_until(
            [&] {
                return window->exited() || alert_up() ||
                       (window->clustate() == CluState::ListShown && !window->getting_update_sizes());
            },
            "the list with its sizes");
    }
    std::vector<std::string> log() const { return recorded.console.lines(); }
};

// A script that writes its arguments, one per line, to the file named by its first argument.
constexpr const char* kArgumentsScript =
    "out=\"$1\"; shift; for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n";

TEST_F(LiveUpdateTest, TwoSignedUpdatesInstallAndTheRestartReachesThePowerPort) {
    // 3000 bytes, shown below as "3 KB" (3000 / 1000).
    source("payload/tool.bin", std::string(3000, 'x'));
    source("scripts/user.sh", kArgumentsScript);
    // Writes the effective user id, to show the script ran through the rights helper.
    source("scripts/root.sh", "id -u > \"$1\"\n");
    const std::string arguments_file = (outside / "arguments").string();
    const std::string root_file = (outside / "root").string();
    // Two updates: the first runs a user script with updater information; the second needs rights,
    // runs a privileged script, then asks for a restart.
    publish(R"([{"Info": {"Label": "Suite Tools 1.1", "Description": "Faster scrolling."},
                 "Files": ["payload/tool.bin", "scripts/user.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/user.sh", "UpdaterInfo": true,
                                               "Arguments": [")" +
            arguments_file + R"("]}}]},
                {"Info": {"Label": "Mouse Driver 2.0", "Authenticate": true},
                 "Files": ["scripts/root.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/root.sh", "Privileged": true,
                                               "Arguments": [")" +
            root_file + R"("]}},
                             {"Restart": 1}]}])");
    serve();
    // With this calling bundle id set, the user script receives "-a" and the id as extra
    // arguments.
    set_context("BundleInfo", cf::Value::string("com.corvane.trackdeck.prefpane"));
    start();
    EXPECT_EQ(window->clustate(), CluState::Checking);
    EXPECT_FALSE(window->activity_view().is_moved_off()) << "the activity area shows while checking";
    EXPECT_TRUE(window->install_count().is_moved_off());

    // Checking, then listing, then fetching sizes all happen on the loop here.
    wait_for_complete_list();
    ASSERT_FALSE(alert_up()) << alert_message();
    ASSERT_EQ(window->available_updates().size(), 2u);
    auto& table = window->table_view();
    ASSERT_EQ(table.number_of_rows(), 2);
    EXPECT_EQ(*table.value_at(0, "name").as_string(), "Suite Tools 1.1");
    EXPECT_EQ(*table.value_at(1, "name").as_string(), "Mouse Driver 2.0");
    EXPECT_EQ(*table.value_at(0, "size").as_string(), "3 KB");
    EXPECT_EQ(table.value_at(1, "install").as_integer(), 1);
    EXPECT_TRUE(window->activity_view().is_moved_off()) << "sizes known: the activity area goes";
    EXPECT_FALSE(window->install_count().is_moved_off());
    EXPECT_EQ(window->install_count().string_value(), "Available Updates: 2");
    EXPECT_TRUE(window->install_button().is_enabled());

    // Selecting shows the description and what will happen; unticking both disables Install.
    ASSERT_TRUE(ui::testing::click_table_cell(table, 0, "name").ok());
    EXPECT_EQ(window->text_view().string(), "Faster scrolling.");
    EXPECT_EQ(window->status_text().string_value(), "Suite Tools 1.1 will be installed.");
    EXPECT_TRUE(window->view_read_me_button().is_moved_off());
    ASSERT_TRUE(ui::testing::click_table_cell(table, 0, "install").ok());
    EXPECT_EQ(window->status_text().string_value(), "Suite Tools 1.1 will not be installed.");
    // With both updates unticked there is nothing to install, so Install is disabled; ticking both
    // again enables it.
    ASSERT_TRUE(ui::testing::click_table_cell(table, 1, "install").ok());
    EXPECT_FALSE(window->install_button().is_enabled());
    ASSERT_TRUE(ui::testing::click_table_cell(table, 0, "install").ok());
    ASSERT_TRUE(ui::testing::click_table_cell(table, 1, "install").ok());
    EXPECT_TRUE(window->install_button().is_enabled());

    ASSERT_TRUE(ui::testing::click(window->install_button()).ok());
    EXPECT_EQ(window->clustate(), CluState::Installing);
    EXPECT_FALSE(window->install_button().is_enabled());
    // Rights are held as soon as Install is clicked, because the second update needs them.
    EXPECT_TRUE(window->session().authorization().authorized()) << "rights are asked for before the first";
    // The restart prompt comes up only after both installs have finished, so both output files can
    // be checked now.
    wait_for_alert();
    ASSERT_FALSE(window->exited());
    EXPECT_EQ(alert_message(), text_of("keyPromptForRestartMessage"));
    EXPECT_EQ(window->alert_sheet()->ok_button().title(), text_of("keyPromptForRestartOK"));
    EXPECT_EQ(window->alert_sheet()->cancel_button().title(), text_of("keyPromptForRestartCancel"));
    // The script's first argument is the output file, so only the extra arguments show up in it.
    EXPECT_EQ(read_text_file(arguments_file), "-a\ncom.corvane.trackdeck.prefpane\n");
    EXPECT_EQ(read_text_file(root_file), std::to_string(geteuid()) + "\n");
    EXPECT_EQ(window->progress_bar_view().value(), 1.0);
    EXPECT_EQ(window->download_text_field().string_value(), " ");
    // No restart is requested until the person answers the prompt.
    EXPECT_TRUE(power.requests().empty());

    // OK makes exactly one power request, ends the session, calls the termination callback once
    // and drops the rights.
    answer_alert(true);
    EXPECT_EQ(power.requests().size(), 1u);
    EXPECT_TRUE(window->exited());
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->session().authorization().authorized()) << "rights are dropped at the end";
    auto lines = log();
    EXPECT_THAT(lines, Contains("callingBundleIdentifier = com.corvane.trackdeck.prefpane"));
    EXPECT_THAT(lines, Contains("Installaton of update \"Mouse Driver 2.0\" complete with status: 0"));
    EXPECT_THAT(lines, Contains("No More Updates to Install - exiting"));
}

// The answers to the update information that end in an alert, and what the alert's buttons do.
enum class Served { Nothing, NoInformation, BadSignature };

// One way the check can end in an alert, and which text key that alert must show.
struct CheckCase {
    const char* name;
    Served served;
    const char* message_key;
    bool retry; // the alert offers a retry
};

class CheckDidEndTest : public LiveUpdateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckDidEndTest, AnswersWithItsAlert) {
    const CheckCase& c = GetParam();
    // A minimal signed folder that each case then damages in its own way.
    publish(R"([{"Info": {"Label": "U"}}])");
    switch (c.served) {
    case Served::Nothing:
        break;
    case Served::NoInformation:
        std::filesystem::remove(served / "CLUUpdates.plist");
        break;
    case Served::BadSignature:
        // Replaces the signature with 64 bytes that cannot verify the information file.
        write_text_file(served / "CLUUpdates.plist.sig", std::string(64, 'z'));
        break;
    }
    if (c.served == Served::Nothing) {
        // A port nobody listens on: the server is down.
        serve();
        // Takes the id of a server that is then destroyed, so its port no longer answers.
        std::string down = server->server_id();
        server.reset();
        start(down);
    } else {
        serve();
        start();
    }
    wait_for_alert();
    ASSERT_TRUE(alert_up()) << "no alert";
    // After a failed check the window is back at Idle, with the alert showing.
    EXPECT_EQ(window->clustate(), CluState::Idle);
    EXPECT_EQ(alert_message(), text_of(c.message_key));
    if (c.served == Served::Nothing) {
        // The reason the downloader gave fills the information text.
        const std::string format = text_of("keyCheckFTPFailedErrorInfo");
        // The text before "%@" must appear, and something longer must follow it. If the format has
        // no "%@", lead is the whole format.
        const std::string lead = format.substr(0, format.find("%@"));
        EXPECT_THAT(alert_info(), HasSubstr(lead));
        EXPECT_GT(alert_info().size(), lead.size()) << "no reason given";
    } else {
        // For the other cases the info key is the message key with "Info" added.
        EXPECT_EQ(alert_info(), text_of(std::string(c.message_key) + "Info"));
    }
    // The Cancel button is shown only when the alert offers a retry.
    EXPECT_EQ(window->alert_sheet()->cancel_button().is_moved_off(), !c.retry);
    if (c.retry) {
        // The server is still down, so the second check fails with the same alert; Cancel then
        // ends the session.
        answer_alert(true); // retry: checking again, and failing again
        EXPECT_EQ(window->clustate(), CluState::Checking);
        wait_for_alert();
        answer_alert(false);
    } else {
        answer_alert(true);
    }
    EXPECT_TRUE(window->exited());
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(power.requests().empty());
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDidEndTest,
    ::testing::Values(CheckCase{"ServerDown", Served::Nothing, "keyCheckFTPFailedError", true},
                      CheckCase{"NoInformationFile", Served::NoInformation, "keyNoUpdatesFound", false},
                      CheckCase{"BadSignature", Served::BadSignature, "keyUpdateSignatureError", false}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Any value for InstallerInfo makes the window ask before checking. The only update's check names
// a path that does not exist, so nothing is listed and the session ends without an alert.
TEST_F(LiveUpdateTest, StartedByTheInstallerAsksFirstAndQuitsQuietlyWithoutUpdates) {
    publish(R"([{"Info": {"Label": "Not for this machine"},
                 "Checks": [{"FileTest": {"FullPath": "/nonexistent/corvane"}}]}])");
    serve();
    set_context("InstallerInfo", cf::Value::string((work / "helpers").string()));
    start();
    EXPECT_EQ(window->clustate(), CluState::Idle) << "no check before the prompt";
    wait_for_alert();
    EXPECT_EQ(alert_message(), text_of("keyPromptForUpdatesMessage"));
    answer_alert(true);
    EXPECT_EQ(window->clustate(), CluState::Checking);
    run_until([&] { return window->exited() || alert_up(); }, "the end of the check");
    EXPECT_FALSE(alert_up()) << "an alert came up: " << alert_message();
    EXPECT_TRUE(window->exited());
    EXPECT_THAT(log(), Contains("No Updates Found"));
}

TEST_F(LiveUpdateTest, TheInstallersPromptCancelledQuitsWithoutChecking) {
    publish(R"([{"Info": {"Label": "U"}}])");
    serve();
    // Cancelling the installer's prompt exits before any check, so "No Updates Found" is never
    // logged.
    set_context("InstallerInfo", cf::Value::string((work / "helpers").string()));
    start();
    wait_for_alert();
    answer_alert(false);
    EXPECT_TRUE(window->exited());
    EXPECT_THAT(log(), ::testing::Not(Contains("No Updates Found")));
}

TEST_F(LiveUpdateTest, CancelWhileCheckingEndsTheSession) {
    publish(R"([{"Info": {"Label": "U"}}])");
    FtpServerOptions options;
    options.slow_files = {"CLUUpdates.plist"};
    // A large information file, sent slowly, so the check is still running at the click.
    std::string padding(200000, ' ');
    std::string text = read_text_file(served / "CLUUpdates.plist");
    write_text_file(served / "CLUUpdates.plist", text + "<!--" + padding + "-->");
    serve(options);
    start();
    ASSERT_EQ(window->clustate(), CluState::Checking);
    ASSERT_TRUE(ui::testing::click(window->cancel_button()).ok());
    // Once cancelling, both buttons are disabled and the download field shows the cancelling text
    // until the check stops.
    EXPECT_FALSE(window->cancel_button().is_enabled());
    EXPECT_FALSE(window->install_button().is_enabled());
    EXPECT_EQ(window->download_text_field().string_value(), text_of("keyDownloadCanceling"));
    run_until([&] { return window->exited() || alert_up(); }, "the cancelled check's end");
    EXPECT_TRUE(window->exited());
    EXPECT_THAT(log(), Contains("Check for updates canceled - exiting"));
}

TEST_F(LiveUpdateTest, CancelWhileInstallingStopsTheUpdate) {
    // A large payload sent slowly, so the install is still downloading when Cancel is clicked.
    source("payload/big.bin", std::string(400000, 'b'));
    source("scripts/mark.sh", "echo ran > \"$1\"\n");
    const std::string marker = (outside / "marker").string();
    publish(R"([{"Info": {"Label": "Big"}, "Files": ["payload/big.bin", "scripts/mark.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/mark.sh", "Arguments": [")" +
            marker + R"("]}}]}])");
    FtpServerOptions options;
    options.slow_files = {"big.bin"};
    serve(options);
    start();
    wait_for_complete_list();
    ASSERT_EQ(window->clustate(), CluState::ListShown);
    ASSERT_TRUE(ui::testing::click(window->install_button()).ok());
    ASSERT_EQ(window->clustate(), CluState::Installing);
    ASSERT_TRUE(ui::testing::click(window->cancel_button()).ok());
    EXPECT_EQ(window->download_text_field().string_value(), text_of("keyDownloadCanceling"));
    run_until([&] { return window->exited() || alert_up(); }, "the cancelled install's end");
    EXPECT_TRUE(window->exited());
    // The update's script must not run once its install is cancelled.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a cancelled update ran its command";
    EXPECT_THAT(log(), Contains("Install canceled, exiting..."));
}

TEST_F(LiveUpdateTest, CancelInTheListQuitsAtOnce) {
    publish(R"([{"Info": {"Label": "U"}}])");
    serve();
    start();
    wait_for_complete_list();
    ASSERT_EQ(window->clustate(), CluState::ListShown);
    ASSERT_TRUE(ui::testing::click(window->cancel_button()).ok());
    // In the list, Cancel exits at once, without turning the loop and without an alert.
    EXPECT_TRUE(window->exited());
    EXPECT_FALSE(alert_up());
}

TEST_F(LiveUpdateTest, RefusedRightsKeepTheListAndInstallNothing) {
    source("scripts/root.sh", "echo ran > \"$1\"\n");
    const std::string marker = (outside / "marker").string();
    publish(R"([{"Info": {"Label": "Needs Rights", "Authenticate": true}, "Files": ["scripts/root.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/root.sh", "Privileged": true,
                                               "Arguments": [")" +
            marker + R"("]}}]}])");
    serve();
    // /bin/false always fails, as when a person cancels the password prompt.
    rights_helper = "/bin/false";
    start();
    wait_for_complete_list();
    ASSERT_TRUE(ui::testing::click(window->install_button()).ok());
    // The refusal is handled at once: the list, the count and Install stay as they were, and a
    // second try is refused the same way.
    EXPECT_EQ(window->clustate(), CluState::ListShown);
    EXPECT_TRUE(window->install_button().is_enabled()) << "Install can be clicked again";
    EXPECT_FALSE(window->install_count().is_moved_off());
    EXPECT_FALSE(window->exited());
    ASSERT_TRUE(ui::testing::click(window->install_button()).ok());
    EXPECT_EQ(window->clustate(), CluState::ListShown);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LiveUpdateTest, WithoutItsHelperTheUpdaterSaysSoAndChecksNothing) {
    publish(R"([{"Info": {"Label": "U"}}])");
    serve();
    // A helper path that does not exist makes the environment invalid before any check.
    rights_helper = work / "no-such-helper";
    start();
    EXPECT_EQ(window->clustate(), CluState::Idle);
    wait_for_alert();
    EXPECT_EQ(alert_message(), text_of("keyInvalidEnvironmentError"));
    answer_alert(true);
    EXPECT_TRUE(window->exited());
    // The server setting is never logged, since the session ends before it starts checking.
    EXPECT_THAT(log(), ::testing::Not(Contains("updateServer            = " + server->server_id())));
}

TEST_F(LiveUpdateTest, ARefusedFileFailsItsUpdateWithTheDigestError) {
    source("payload/file.bin", "original\n");
    publish(R"([{"Info": {"Label": "U"}, "Files": ["payload/file.bin"]}])");
    // Replaced after signing, so the downloaded file no longer matches its signed digest.
    write_text_file(served / "payload/file.bin", "changed on the server\n");
    serve();
    start();
    wait_for_complete_list();
    ASSERT_TRUE(ui::testing::click(window->install_button()).ok());
    wait_for_alert();
    EXPECT_EQ(alert_message(), text_of("keyUpdateDigestError"));
    answer_alert(true);
    EXPECT_TRUE(window->exited());
}

TEST_F(LiveUpdateTest, TheReadmeSheetShowsTheDownloadedRichText) {
    publish(R"([{"Info": {"Label": "With Notes", "Readme": "ReadMe.rtf"}}])");
    // A rich-text readme fixture served next to the information file.
    std::filesystem::copy_file(corvane::test::fixture("updater/ReadMe.rtf"), served / "ReadMe.rtf");
    serve();
    start();
    wait_for_complete_list();
    ASSERT_TRUE(ui::testing::click_table_cell(window->table_view(), 0, "name").ok());
    ASSERT_FALSE(window->view_read_me_button().is_moved_off());
    ASSERT_TRUE(ui::testing::click(window->view_read_me_button()).ok());
    auto& sheet = *window->read_me_sheet();
    EXPECT_TRUE(sheet.sheet_is_visible());
    run_until([&] { return !sheet.downloading(); }, "the readme");
    // The readme is saved in the session's download folder under its served name.
    EXPECT_EQ(sheet.readme_path(), window->session().settings.download_path / "ReadMe.rtf");
    EXPECT_EQ(sheet.text_view().string(),
              "Corvane Live Update read me\nCaf\xC3\xA9 menus\xE2\x80\xA6\nThanks.");
    const auto& runs = sheet.text_view().attributed_string().runs();
    ASSERT_FALSE(runs.empty());
    // The first run covers exactly the bold title; the last run is italic.
    EXPECT_EQ(runs[0].length, std::string("Corvane Live Update").size());
    EXPECT_TRUE(runs[0].attributes.font.bold);
    EXPECT_TRUE(runs.back().attributes.font.italic);
    EXPECT_TRUE(sheet.activity_view().is_moved_off());
    EXPECT_THAT(log(), Contains("Download of readme completed with result 1"));

    // Return closes the sheet and clears its text, while the main window stays open.
    ASSERT_TRUE(ui::testing::press_key(sheet, ui::Key::Return).ok());
    EXPECT_FALSE(sheet.sheet_is_running());
    EXPECT_EQ(sheet.text_view().string(), "");
    EXPECT_FALSE(window->exited());
}

TEST_F(LiveUpdateTest, AReadmeThatIsNotRichTextIsLoggedAsInvalid) {
    publish(R"([{"Info": {"Label": "With Notes", "Readme": "ReadMe.rtf"}}])");
    write_text_file(served / "ReadMe.rtf", "plain words, no rich text\n");
    serve();
    start();
    wait_for_complete_list();
    ASSERT_TRUE(ui::testing::click_table_cell(window->table_view(), 0, "name").ok());
    ASSERT_TRUE(ui::testing::click(window->view_read_me_button()).ok());
    run_until([&] { return !window->read_me_sheet()->downloading(); }, "the readme");
    // Plain text is refused as a readme, so the view stays empty.
    EXPECT_EQ(window->read_me_sheet()->text_view().string(), "");
    EXPECT_THAT(log(), Contains("Readme file invalid"));
}

TEST_F(LiveUpdateTest, FontsFromTheTextTable) {
    publish(R"([{"Info": {"Label": "U"}}])");
    serve();
    start();
    // The named key gives the help button's font: the system font, size 11, not bold. A key
    // missing from the text table gives no font.
    auto help = window->load_clu_font("keyHelpButtonFont");
    ASSERT_TRUE(help.has_value());
    EXPECT_TRUE(help->is_system());
    EXPECT_EQ(help->size, 11);
    EXPECT_FALSE(help->bold);
    EXPECT_FALSE(window->load_clu_font("keyNoSuchFont").has_value());
}

// The program itself: installed in a private tree, started unattended and headless.
TEST(LiveUpdateProgramTest, AnUnattendedRunInstallsBothUpdatesAndRecordsTheRestart) {
    // Puts the program and its tools in a private prefix, with the two helper tools linked from
    // the build.
    corvane::test::PrivateRoot root;
    TempDir work;
    const auto prefix = work / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "lib/corvane");
    for (const char* tool : {"corvane-update-helper", "corvane-mount-image"})
        std::filesystem::create_symlink(corvane::test::built_program(tool), prefix / "bin" / tool);

    const auto sources = work / "sources";
    write_text_file(sources / "scripts/one.sh", "echo one > \"$1\"\n");
    write_text_file(sources / "scripts/two.sh", "id -u > \"$1\"\n");
    const std::string one = (work / "one").string();
    const std::string two = (work / "two").string();
    write_text_file(work / "updates.json", R"([{"Info": {"Label": "One"}, "Files": ["scripts/one.sh"],
         "Install": [{"LaunchScript": {"TempPath": "scripts/one.sh", "Arguments": [")" +
                                               one + R"("]}}]},
        {"Info": {"Label": "Two", "Authenticate": true}, "Files": ["scripts/two.sh"],
         "Install": [{"LaunchScript": {"TempPath": "scripts/two.sh", "Privileged": true,
                                       "Arguments": [")" +
                                               two + R"("]}}, {"Restart": 1}]}])");
    auto made = corvane::test::run_program("/usr/bin/python3",
                                           {fixture_script(), "--key", (work / "key.pem").string(), "--files",
                                            sources.string(), "--updates", (work / "updates.json").string(),
                                            "--out", (work / "served").string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    // Takes the 44 characters after "PUBLIC_KEY " as the key, without the newline trimming
    // publish() does.
    const std::string key = made.out.substr(made.out.find("PUBLIC_KEY ") + 11, 44);
    FtpServerOptions options;
    options.root = work / "served";
    FtpServer server(options);
    make_bundle(prefix / "lib/corvane" / kBundleName, server.server_id(), key);

    // Headless mode applies only to the runs below; ScopedEnv sets the variable for its own scope.
    corvane::test::ScopedEnv headless("CORVANE_UI", "headless");
    const auto program = prefix / "lib/corvane" / kBundleName / "Contents/MacOS/corvane-live-update";
    // Headless with no --unattended has no one to answer prompts, so the program exits with status
    // 2.
    auto refused = corvane::test::run_program(program, {});
    EXPECT_EQ(refused.exit_status, 2) << "headless without --unattended cannot be answered";

    // Unattended, it installs both updates, and the restart is only recorded in stderr, not done.
    auto run = corvane::test::run_program(program, {"--unattended"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.err, ::testing::StartsWith("ui: headless"));
    EXPECT_THAT(run.err, HasSubstr("power: recording"));
    EXPECT_THAT(run.err, HasSubstr("unattended: installing 2 update(s)"));
    EXPECT_THAT(run.err, HasSubstr("restart requested (recorded, not done)"));
    EXPECT_EQ(read_text_file(one), "one\n");
    EXPECT_EQ(read_text_file(two), std::to_string(geteuid()) + "\n");
}

} // namespace
} // namespace corvane::updater
