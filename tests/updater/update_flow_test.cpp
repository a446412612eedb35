// Signed updates end to end: a folder built by tests/support/make_update_folder.py, served by the real
// FTP server on loopback, checked, downloaded and installed with real processes (the privileged helper
// runs directly, as the tests run as root).
#include "cvg/private_folder.h"
#include "cvg/sha256.h"
#include "ftp_server.h"
#include "loop_fixture.h"
#include "platform/runloop/clock.h"
#include "program_runner.h"
#include "test_support.h"
#include "updater/cmd_line.h"
#include "updater/helper_protocol.h"
#include "updater/internal/child_process.h"
#include "updater/launch_app.h"
#include "updater/signature.h"
#include "updater/update_information.h"
#include "updater/update_properties.h"
#include "updater_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::updater {
namespace {

using corvane::test::FtpServer;
using corvane::test::FtpServerOptions;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::Contains;

// Upper bound on any single run_until wait. With a real clock, a real FTP server and real
// processes, a hang would otherwise stall the whole test run.
constexpr auto kWatchdog = std::chrono::seconds(30);

// Every level except the echo of privileged output, which would copy a script's output to ours.
struct QuietRecordedDiagnostics {
    cvg::RecordingConsoleLog console;
    cvg::Diagnostics diagnostics{console, nullptr, "updater", ""};

    // The mask is set as the starting display level in the constructor, before any update step
    // logs.
    QuietRecordedDiagnostics() { diagnostics.set_initial_display_level(0xFFBFFFFF); }
    // Returns the lines logged since the last take and clears them, so each check sees only its
    // own messages.
    std::vector<std::string> take() {
        auto lines = console.lines();
        console.clear();
        return lines;
    }
};

// Session UI that records statuses and counts exit requests. It offers no progress bar or download
// field. load_clu_string returns the key followed by " %@", so looked-up text stays recognisable.
struct RecordingUi final : SessionUi {
    std::vector<std::string> statuses;
    std::vector<std::pair<std::string, std::string>> exits_with_error;
    int exits = 0;
    int forced_exits = 0;
    std::string load_clu_string(std::string_view key) const override { return std::string(key) + " %@"; }
    void display_status(std::string_view text) override { statuses.emplace_back(text); }
    ProgressIndicator* progress_bar() override { return nullptr; }
    StatusField* download_text() override { return nullptr; }
    void update_table() override {}
    void request_exit() override { ++exits; }
    void request_exit_with_error(std::string message, std::string info) override {
        exits_with_error.emplace_back(std::move(message), std::move(info));
    }
    void force_exit() override { ++forced_exits; }
};

// Points the session at the built mount and helper programs.
ToolPaths test_tools() {
    ToolPaths tools;
    tools.mount_image = corvane::test::built_program("corvane-mount-image");
    tools.update_helper = corvane::test::built_program("corvane-update-helper");
    return tools;
}

std::string script_path() {
    return std::string(CORVANE_SOURCE_DIR) + "/tests/support/make_update_folder.py";
}

// Runs the fixture script; answers the public key it printed.
std::string run_fixture_script(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{script_path()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto run = corvane::test::run_program("/usr/bin/python3", all);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The key follows the "PUBLIC_KEY " marker, which is 11 characters long, hence the offset.
    // Trailing newlines are then trimmed. A missing marker fails the test and yields an empty key.
    auto at = run.out.find("PUBLIC_KEY ");
    EXPECT_NE(at, std::string::npos) << run.out;
    if (at == std::string::npos)
        return {};
    std::string key = run.out.substr(at + 11);
    while (!key.empty() && key.back() == '\n')
        key.pop_back();
    return key;
}

class UpdateFlowTest : public ::testing::Test {
protected:
    TempDir work;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    QuietRecordedDiagnostics recorded;
    cf::Preferences preferences{
        cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"}};
    // Session, UI and downloader all share this one run loop. It runs on a RealClock because the
    // server and child processes are real.
    Session session{loop, recorded.diagnostics, preferences, test_tools()};
    RecordingUi ui;
    std::unique_ptr<FtpServer> server;
    // The server and downloader exist only after serve, which runs after publish has written the
    // folder they serve.
    std::unique_ptr<Downloader> downloader;
    std::filesystem::path served = work / "served";
    std::filesystem::path sources = work / "sources";
    // What a script that must not run would leave.
    std::filesystem::path marker = work / "outside" / "marker";

    void SetUp() override {
        std::filesystem::create_directories(sources / "scripts");
        std::filesystem::create_directories(work / "outside");
        // The download folder is a fresh private folder outside work, so TearDown removes it
        // explicitly.
        auto folder = cvg::make_private_folder("CLU");
        ASSERT_TRUE(folder.ok());
        session.settings.download_path = *folder;
        // The information file is fetched from the server root, matching the directory set on the
        // downloader in serve.
        session.settings.update_directory = "/";
        session.settings.update_info_filename = "CLUUpdates.plist";
        session.set_ui(&ui);
    }
    void TearDown() override {
        // The downloader is destroyed first, and pending work is then drained so any loop source
        // it or the session registered can go. A leftover source fails the test.
        downloader.reset();
        std::filesystem::remove_all(session.settings.download_path);
        loop.run_pending();
        EXPECT_EQ(loop.source_count(), 0u);
    }

    void source(const std::string& relative, const std::string& text) {
        write_text_file(sources / relative, text);
    }

    // Publishes the updates (a JSON array) and starts the server.
    void publish(const std::string& updates_json) {
        write_text_file(work / "updates.json", updates_json);
        // The fixture script builds the served folder from sources and updates.json using the key
        // at key.pem. The public key it prints becomes the session's key for checking the
        // information signature.
        session.settings.update_public_key =
            run_fixture_script({"--key", (work / "key.pem").string(), "--files", sources.string(),
                                "--updates", (work / "updates.json").string(), "--out", served.string()});
    }
    void serve() {
        FtpServerOptions options;
        options.root = served;
        server = std::make_unique<FtpServer>(options);
        // The downloader targets the test server's identifier; a failure to create it stops the
        // test.
        auto made = Downloader::create(loop, recorded.diagnostics, server->server_id());
        ASSERT_TRUE(made.ok());
        downloader = std::move(*made);
        downloader->set_server_directory("/");
    }

    template <typename Done>
    void run_until(Done done) {
        bool timed_out = false;
        auto watchdog = loop.add_one_shot(kWatchdog, [&] {
            timed_out = true;
            loop.stop();
        });
        ASSERT_TRUE(watchdog.ok());
        loop.run_until([&] { return done() || timed_out; });
        ASSERT_FALSE(timed_out) << "the update did not finish";
    }

    // Starts an update check and waits for its completion. A second completion is a test failure.
    // If none arrives, the status -1 and an empty list are returned.
    std::pair<int32_t, UpdateList> check() {
        std::optional<std::pair<int32_t, UpdateList>> result;
        check_for_updates(session, *downloader, CheckCompletion([&](int32_t status, CheckResult checked) {
                              EXPECT_FALSE(result) << "completed twice";
                              result.emplace(status, std::move(checked.updates));
                          }));
        run_until([&] { return result.has_value(); });
        return result.value_or(std::pair<int32_t, UpdateList>{-1, {}});
    }

    // Installs one entry and returns its completion code, or 1 if none arrives. Pending loop work
    // is drained afterwards so that a late second completion is counted.
    int32_t install(const std::shared_ptr<UpdateEntry>& entry) {
        std::optional<int32_t> status;
        int completions = 0;
        entry->install(*downloader, EntryCompletion([&](int32_t code, std::shared_ptr<UpdateEntry>) {
            ++completions;
            status = code;
        }));
        run_until([&] { return status.has_value(); });
        loop.run_pending();
        EXPECT_EQ(completions, 1);
        return status.value_or(1);
    }
};

// A script that writes its arguments, one per line, to the file named by its first argument.
constexpr const char* kArgumentsScript =
    "out=\"$1\"; shift; for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n";

TEST_F(UpdateFlowTest, SignedUpdateDownloadsVerifiesAndRunsItsCommands) {
    // The length 18 is passed explicitly, so the leading zero byte is kept as data instead of
    // ending the string.
    source("payload/data file.bin", std::string("\x00\x01\xFF"
                                                "binary payload\n",
                                                18));
    source("scripts/user script.sh", kArgumentsScript);
    source("scripts/root.sh", "id -u > \"$1\"\n");
    const std::string arguments_file = (work / "outside" / "arguments").string();
    const std::string root_file = (work / "outside" / "root").string();
    publish(R"([{"Info": {"Label": "Suite 1.1", "Authenticate": true},
                 "Files": ["payload/data file.bin", "scripts/user script.sh", "scripts/root.sh"],
                 "Install": [
                   {"LaunchScript": {"TempPath": "scripts/user script.sh",
                                     "Arguments": [")" +
            arguments_file + R"(", "two words", "x"],
                                     "TempFolder": true}},
                   {"LaunchScript": {"TempPath": "scripts/root.sh", "Privileged": true,
                                     "Arguments": [")" +
            root_file + R"("]}},
                   {"Restart": 1}]}])");
    serve();
    auto [status, list] = check();
    ASSERT_EQ(status, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->label(), "Suite 1.1");
    // The update holds a privileged script, so the session authenticates before installing.
    ASSERT_TRUE(session.authorization().authenticate(recorded.diagnostics));

    EXPECT_EQ(install(list[0]), 0);
    // Each downloaded file must match the served bytes exactly, including the binary payload and
    // names with spaces.
    for (const char* file : {"payload/data file.bin", "scripts/user script.sh", "scripts/root.sh"})
        EXPECT_EQ(read_text_file(session.settings.download_path / file), read_text_file(served / file))
            << file;
    // With TempFolder the download folder is appended after the listed arguments, and "two words"
    // stays a single argument.
    EXPECT_EQ(read_text_file(arguments_file),
              "two words\nx\n" + session.settings.download_path.string() + "\n");
    // The privileged script writes its effective user id. The tests run as root, so it must equal
    // this process's own.
    EXPECT_EQ(read_text_file(root_file), std::to_string(geteuid()) + "\n");
    EXPECT_TRUE(session.settings.needs_restart);
}

// Each value names one way the served update is altered after publishing.
enum class Tamper {
    SignatureMissing,
    SignatureOfOtherBytes,
    InformationChangedAfterSigning,
    FileChangedOnServer,
    // A privileged script given by an absolute path outside the download folder.
    PrivilegedFullPath,
    // A harmless first script overwrites the second one in the download folder after the download
    // was checked.
    ScriptSwappedAfterCheck,
    // A TempPath that climbs out of the download folder through "..".
    PathLeavesFolder,
};

// Expected outcome per case: the check status, the number of listed entries, and the install
// status, which is only checked when an entry is listed.
struct TamperCase {
    const char* name;
    Tamper tamper;
    int32_t check_status;
    size_t listed;
    int32_t install_status;
};

class TamperingTest : public UpdateFlowTest, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperingTest, RefusesAndRunsNothing) {
    const TamperCase& tamper = GetParam();
    // Any refused script that ran would create the marker, so its absence at the end shows that
    // nothing ran.
    const std::string evil = "echo ran > \"" + marker.string() + "\"\n";
    source("scripts/evil.sh", evil);
    source("scripts/good.sh", "echo fine\n");
    // A first script (checked, harmless on its own) that swaps the second one in the download folder.
    source("scripts/swap.sh", "cp \"$1/scripts/evil.sh\" \"$1/scripts/good.sh\"\n");
    std::filesystem::path full_path_script = work / "outside" / "evil.sh";
    // A copy outside the download folder used by the full-path case. Its contents must be
    // unchanged at the end.
    write_text_file(full_path_script, evil);
    // First choose what to publish; the cases not named here publish one unprivileged script from
    // the download folder.
    switch (tamper.tamper) {
    case Tamper::PrivilegedFullPath:
        publish(R"([{"Info": {"Label": "U"}, "Install": [{"LaunchScript": {"FullPath": ")" +
                full_path_script.string() + R"(", "Privileged": true}}]}])");
        break;
    case Tamper::ScriptSwappedAfterCheck:
        publish(
            R"([{"Info": {"Label": "U"}, "Files": ["scripts/swap.sh", "scripts/good.sh", "scripts/evil.sh"],
                     "Install": [{"LaunchScript": {"TempPath": "scripts/swap.sh", "TempFolder": true}},
                                 {"LaunchScript": {"TempPath": "scripts/good.sh", "Privileged": true}}]}])");
        break;
    case Tamper::PathLeavesFolder:
        // Two updates: one lists and runs a file outside the folder, the other only names such a
        // path in its command. The case expects neither to be listed.
        publish(R"([{"Info": {"Label": "U"}, "Files": ["../outside/evil.sh"],
                     "Install": [{"LaunchScript": {"TempPath": "../outside/evil.sh"}}]},
                    {"Info": {"Label": "V"},
                     "Install": [{"LaunchScript": {"TempPath": "scripts/../../outside/evil.sh"}}]}])");
        break;
    default:
        publish(R"([{"Info": {"Label": "U"}, "Files": ["scripts/evil.sh"],
                     "Install": [{"LaunchScript": {"TempPath": "scripts/evil.sh"}}]}])");
        break;
    }
    const std::filesystem::path information = served / "CLUUpdates.plist";
    // Then alter the served files after publishing.
    switch (tamper.tamper) {
    case Tamper::SignatureMissing:
        std::filesystem::remove(served / "CLUUpdates.plist.sig");
        break;
    case Tamper::SignatureOfOtherBytes:
        write_text_file(work / "other", "other bytes");
        // The fixture signs a different file, and that signature replaces the real one, so the
        // signature is genuine but for other bytes.
        run_fixture_script({"--key", (work / "key.pem").string(), "--sign", (work / "other").string()});
        std::filesystem::copy_file(work / "other.sig", served / "CLUUpdates.plist.sig",
                                   std::filesystem::copy_options::overwrite_existing);
        break;
    case Tamper::InformationChangedAfterSigning: {
        std::string text = read_text_file(information);
        // "<string>U</string>" is 18 characters, so replace swaps the label U for V in place and
        // changes the published bytes without a new signature.
        text.replace(text.find("<string>U</string>"), 18, "<string>V</string>");
        write_text_file(information, text);
        break;
    }
    case Tamper::FileChangedOnServer:
        // Only the served script changes, while the published information stays as it was. This
        // case expects the check to pass and the install to fail with kDigestMismatch.
        write_text_file(served / "scripts/evil.sh", evil + "# changed\n");
        break;
    default:
        break;
    }
    serve();
    auto [status, list] = check();
    EXPECT_EQ(status, tamper.check_status);
    ASSERT_EQ(list.size(), tamper.listed);
    // Install is only tried when something was listed. Authenticating first means a refusal comes
    // from the checks, not from missing rights.
    if (tamper.listed > 0) {
        ASSERT_TRUE(session.authorization().authenticate(recorded.diagnostics));
        EXPECT_EQ(install(list[0]), tamper.install_status);
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a refused script ran";
    EXPECT_EQ(read_text_file(full_path_script), evil);
    // Signature failures must also be logged with this exact message.
    if (tamper.check_status == kSignatureNotValid) {
        EXPECT_THAT(recorded.take(), Contains("Update information signature is not valid"));
    }
}

// The name lambda labels each instance after its case, so a failure shows which alteration was not
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamperingTest,
    ::testing::Values(
        TamperCase{"SignatureMissing", Tamper::SignatureMissing, kSignatureNotValid, 0, 0},
        TamperCase{"SignatureOfOtherBytes", Tamper::SignatureOfOtherBytes, kSignatureNotValid, 0, 0},
        TamperCase{"InformationChanged", Tamper::InformationChangedAfterSigning, kSignatureNotValid, 0, 0},
        TamperCase{"FileChangedOnServer", Tamper::FileChangedOnServer, 1, 1, kDigestMismatch},
        TamperCase{"PrivilegedFullPath", Tamper::PrivilegedFullPath, 1, 1, kCmdLinePrivilegedFailed},
        TamperCase{"ScriptSwappedAfterCheck", Tamper::ScriptSwappedAfterCheck, 1, 1,
                   kCmdLinePrivilegedFailed},
        TamperCase{"PathLeavesFolder", Tamper::PathLeavesFolder, 1, 0, 0}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return std::string(info.param.name); });

// Without authenticate, a privileged command is refused with kCmdLineNotAuthorized and its script
// never runs.
TEST_F(UpdateFlowTest, PrivilegedScriptWithoutRightsIsRefused) {
    source("scripts/evil.sh", "echo ran > \"" + marker.string() + "\"\n");
    publish(R"([{"Info": {"Label": "U"}, "Files": ["scripts/evil.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/evil.sh", "Privileged": true}}]}])");
    serve();
    auto [status, list] = check();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(install(list[0]), kCmdLineNotAuthorized);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Runs a runner to its completion.
struct RunnerResult {
    // Defaults to 1, which is what is left if no completion arrives.
    int32_t status = 1;
    std::optional<std::string> output;
    int completions = 0;
};

class RunnerTest : public UpdateFlowTest {
protected:
    // The runner is dropped at the end of the inner block before the loop runs, so the launch
    // keeps going without the caller's handle. The completion receives the finished runner and
    // reads its output there.
    RunnerResult run(const std::vector<std::string>& arguments, Privilege privilege,
                     std::optional<std::string> digest = std::nullopt) {
        RunnerResult result;
        {
            auto runner = CmdLine::create(session);
            runner->launch("/bin/sh", arguments, CollectOutput::Yes, privilege,
                           CmdLineCompletion([&](int32_t status, std::shared_ptr<CmdLine> finished) {
                               ++result.completions;
                               result.status = status;
                               result.output = finished->output_string();
                           }),
                           digest);
        }
        run_until([&] { return result.completions > 0; });
        loop.run_pending();
        return result;
    }
};

TEST_F(RunnerTest, CollectsAMebibyteOfOutputAsUserAndAsAdministrator) {
    const std::string script = (work / "big.sh").string();
    // head copies 1048576 zero bytes, one mebibyte, and tr turns each into "x". The script then
    // exits 3.
    write_text_file(script, "head -c 1048576 /dev/zero | tr '\\000' x\nexit 3\n");
    auto user = run({script}, Privilege::User);
    EXPECT_EQ(user.completions, 1);
    EXPECT_EQ(user.status, 3) << "a non-zero exit status is passed on";
    ASSERT_TRUE(user.output);
    EXPECT_EQ(*user.output, std::string(1048576, 'x'));

    ASSERT_TRUE(session.authorization().authenticate(recorded.diagnostics));
    // The administrator run is given the script's SHA-256 hex digest. For this run the expected
    // status is 0 even though the script exits 3; only the output size is compared.
    auto digest = cvg::sha256_hex_of_file(script);
    ASSERT_TRUE(digest.ok());
    auto privileged = run({script}, Privilege::Administrator, *digest);
    EXPECT_EQ(privileged.status, 0);
    ASSERT_TRUE(privileged.output);
    EXPECT_EQ(privileged.output->size(), 1048576u);
}

TEST_F(RunnerTest, OutputIsDecodedWithoutLoss) {
    const std::string script = (work / "bytes.sh").string();
    // printf emits a lone byte that is not valid UTF-8, then a valid two-byte sequence. The
    // expected text has the first replaced by the three-byte replacement character and the second
    // unchanged.
    write_text_file(script, "printf 'a\\377b\\303\\251'\n");
    auto result = run({script}, Privilege::User);
    ASSERT_TRUE(result.output);
    EXPECT_EQ(*result.output, "a\xEF\xBF\xBD"
                              "b\xC3\xA9");
}

TEST_F(RunnerTest, PrivilegedArgumentsReachTheScriptUncut) {
    ASSERT_TRUE(session.authorization().authenticate(recorded.diagnostics));
    const std::string script = (work / "count.sh").string();
    // The script prints the argument count, then each argument followed by "|", so 25 arguments
    // that each hold a space must arrive as separate words in order.
    write_text_file(script, "echo $#; printf '%s|' \"$@\"\n");
    std::vector<std::string> arguments{script};
    std::string expected;
    for (int i = 0; i < 25; ++i) {
        arguments.push_back("arg " + std::to_string(i));
        expected += "arg " + std::to_string(i) + "|";
    }
    auto result = run(arguments, Privilege::Administrator, *cvg::sha256_hex_of_file(script));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.value_or(""), "25\n" + expected);

    // An argument holding a zero byte cannot reach the privileged run, so the run fails with
    // kCmdLinePrivilegedFailed.
    arguments.push_back(std::string("zero\0byte", 9));
    EXPECT_EQ(run(arguments, Privilege::Administrator, *cvg::sha256_hex_of_file(script)).status,
              kCmdLinePrivilegedFailed);
}

TEST_F(RunnerTest, LaunchingAnApplication) {
    struct Case {
        std::filesystem::path app;
        LaunchMode mode;
        int32_t status;
    };
    const std::filesystem::path tool = work / "app.sh";
    write_text_file(tool, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // Each case expects exactly one completion. Missing paths give -1 in both modes, the tool
    // waited for gives 1, and the tool launched asynchronously gives 0.
    for (const Case& item :
         {Case{work / "missing.app", LaunchMode::Async, -1}, Case{work / "missing", LaunchMode::Wait, -1},
          Case{tool, LaunchMode::Wait, 1}, Case{tool, LaunchMode::Async, 0}}) {
        int completions = 0;
        int32_t status = 99;
        auto runner = LaunchApp::launch_application(
            session, item.app, item.mode, LaunchAppCompletion([&](int32_t code, std::shared_ptr<LaunchApp>) {
                ++completions;
                status = code;
            }));
        // The returned handle is released before the loop runs, so the launch must still complete
        // on its own.
        runner.reset();
        run_until([&] { return completions > 0; });
        loop.run_pending();
        EXPECT_EQ(completions, 1) << item.app;
        EXPECT_EQ(status, item.status) << item.app;
    }
}

// Per the cases, an %%ERROR followed later by %%SUCCESS is not a failure. A %%START after the last
// %%SUCCESS is a failure, and so is a log without markers. The error text ends with a newline even
// when the log's last line has none.
TEST(ScriptLogTest, Verdicts) {
    struct Case {
        const char* log;
        bool failed;
        const char* error;
    };
    for (const Case& item : {Case{"%%START\n%%ERROR:bad\n%%SUCCESS\n", false, "bad\n"},
                             Case{"%%START\n%%SUCCESS\n%%START\n%%ERROR:x", true, "x\n"},
                             Case{"nothing here\n", true, ""}, Case{"%%SUCCESS", false, ""}}) {
        ScriptLogVerdict verdict = read_script_log(item.log);
        EXPECT_EQ(verdict.failed, item.failed) << item.log;
        EXPECT_EQ(verdict.error_text, item.error) << item.log;
    }
}

} // namespace
} // namespace corvane::updater

namespace corvane::updater {
namespace {

class PropertiesTest : public UpdateFlowTest {
protected:
    // Writes one key into the updater context domain for the current user on any host and
    // synchronizes, so a separate Preferences reading the same files sees it.
    void set_context(std::string_view key, cf::Value value) {
        preferences.set_value(key, std::move(value), kUpdaterContextDomain, cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        ASSERT_TRUE(preferences.synchronize(kUpdaterContextDomain, cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost));
    }
    void expect_context_gone() {
        // Another process (the next run) sees nothing left.
        cf::Preferences fresh(
            cf::PreferenceLocations{work / "prefs", work / "prefs/ByHost", work / "anyuser", "m"});
        EXPECT_TRUE(
            fresh.copy_key_list(kUpdaterContextDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost)
                .empty());
    }
};

// Reads the property file shipped in the staged updater bundle. Its server must be set, its key
// must decode, and no exit may be requested.
TEST_F(PropertiesTest, TheShippedPropertyFileReadsAndTheOverrideApplies) {
    auto bundle = cf::Bundle::create(std::filesystem::path(CORVANE_BUILD_DIR) /
                                     "stage/lib/corvane/Corvane Live Update.app");
    ASSERT_TRUE(bundle.ok());
    ASSERT_TRUE(read_update_properties(session, *bundle, "com.corvane.liveupdate"));
    EXPECT_FALSE(session.settings.update_server.empty());
    EXPECT_TRUE(decode_public_key(session.settings.update_public_key).ok());
    EXPECT_EQ(ui.exits, 0);

    // A non-string UpdateDirectoryOverride leaves the shipped directory in place, while a string
    // replaces it.
    preferences.set_value("UpdateDirectoryOverride", cf::Value::integer(3), "com.corvane.liveupdate",
                          cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    ASSERT_TRUE(read_update_properties(session, *bundle, "com.corvane.liveupdate"));
    EXPECT_EQ(session.settings.update_directory, "/pub/liveupdate") << "a number is ignored";
    preferences.set_value("UpdateDirectoryOverride", cf::Value::string("/beta"), "com.corvane.liveupdate",
                          cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    ASSERT_TRUE(read_update_properties(session, *bundle, "com.corvane.liveupdate"));
    EXPECT_EQ(session.settings.update_directory, "/beta");
}

// The property file has a server, a directory and an information file but no public key. Reading
// it fails, one exit is requested and the reason is logged.
TEST_F(PropertiesTest, APropertyFileWithoutKeyEndsTheStart) {
    std::filesystem::create_directories(work / "U.app/Contents/Resources");
    write_text_file(
        work / "U.app/Contents/Resources/CLUProp.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>UpdateServer</key><string>h</string>"
        "<key>UpdateDirectory</key><string>/</string><key>UpdateInformationFile</key><string>f</string>"
        "</dict></plist>");
    auto bundle = cf::Bundle::create(work / "U.app");
    ASSERT_TRUE(bundle.ok());
    EXPECT_FALSE(read_update_properties(session, *bundle, "com.corvane.liveupdate"));
    EXPECT_EQ(ui.exits, 1);
    EXPECT_THAT(recorded.take(), Contains("Corvane Live Update: Invalid update property file:"));
}

TEST_F(PropertiesTest, TheContextIsUsedOnce) {
    // A pane's context.
    set_context("BundleInfo", cf::Value::string("com.corvane.trackdeck.prefpane"));
    EXPECT_TRUE(read_context_properties(session));
    EXPECT_EQ(session.settings.calling_bundle_identifier, "com.corvane.trackdeck.prefpane");
    expect_context_gone();
    // The identifier is cleared by hand so the second read can show that it sets nothing again.
    session.settings.calling_bundle_identifier.reset();
    EXPECT_TRUE(read_context_properties(session));
    EXPECT_FALSE(session.settings.calling_bundle_identifier);

    // "UpdaterInfo" without a result: logged, a normal run.
    cf::Value info = cf::Value::dictionary();
    info.as_dictionary()->set("DownloadPath", cf::Value::string((work / "elsewhere").string()));
    set_context("UpdaterInfo", info);
    set_context("BundleInfo", cf::Value::string("ignored"));
    EXPECT_TRUE(read_context_properties(session));
    EXPECT_FALSE(session.settings.was_updated);
    EXPECT_THAT(recorded.take(), Contains("CLUUpdater didn't fill in result field"));
    expect_context_gone();

    // A failed replacement stops the start.
    set_context("UpdaterInfo", info);
    // A non-zero result, here -5, makes the read fail and puts the code in the log.
    set_context("UpdaterResult", cf::Value::integer(-5));
    EXPECT_FALSE(read_context_properties(session));
    EXPECT_THAT(recorded.take(), Contains("CLUUpdater failed to update CLU with error: -5"));
    expect_context_gone();

    // A successful one resumes, but only in a private folder.
    const std::filesystem::path fresh = session.settings.download_path;
    std::filesystem::create_directories(work / "elsewhere");
    set_context("UpdaterInfo", info);
    set_context("UpdaterResult", cf::Value::integer(0));
    EXPECT_TRUE(read_context_properties(session));
    EXPECT_TRUE(session.settings.was_updated);
    EXPECT_EQ(session.settings.download_path, fresh) << "a folder others may write is not reused";
    expect_context_gone();
}

} // namespace
} // namespace corvane::updater

namespace corvane::updater {
namespace {

// A stand-in for udisksctl that records its arguments and answers as udisks does.
constexpr const char* kFakeUdisksctl = R"(#!/bin/sh
printf '%s\n' "$*" >> "$RECORD"
case "$1" in
loop-setup) echo "Mapped file $6 as /dev/loop7." ;;
mount) echo "Mounted /dev/loop7 at /media/user/Update Disk" ;;
esac
)";

TEST_F(UpdateFlowTest, MountToolMountsThroughUdisksAndRefusesOtherFiles) {
    std::filesystem::create_directories(work / "fakebin");
    write_text_file(work / "fakebin/udisksctl", kFakeUdisksctl);
    std::filesystem::permissions(work / "fakebin/udisksctl", std::filesystem::perms::owner_all);
    // PATH puts the fake udisksctl first, and RECORD names the file where it appends each call's
    // arguments.
    corvane::test::ScopedEnv path("PATH", (work / "fakebin").string() + ":/usr/bin:/bin");
    corvane::test::ScopedEnv record("RECORD", (work / "record").string());
    write_text_file(work / "image.sqfs", "hsqs and the rest of a squashfs image");
    // One file starts like a squashfs image and the other is plain text; the tool refuses the
    // plain text with exit status 1.
    write_text_file(work / "not-an-image", "plain text");

    // The tool prints the mount point udisksctl reported. Its recorded calls are a read-only
    // loop-setup on the file, then a read-only mount of the loop device that loop-setup named.
    auto mounted = corvane::test::run_program(session.tools().mount_image, {(work / "image.sqfs").string()});
    EXPECT_EQ(mounted.exit_status, 0) << mounted.err;
    EXPECT_EQ(mounted.out, "/media/user/Update Disk\n");
    EXPECT_EQ(read_text_file(work / "record"),
              "loop-setup --read-only --no-user-interaction --file " + (work / "image.sqfs").string() +
                  "\nmount --no-user-interaction --block-device /dev/loop7 --options ro\n");

    auto refused =
        corvane::test::run_program(session.tools().mount_image, {(work / "not-an-image").string()});
    EXPECT_EQ(refused.exit_status, 1);
    // Running with no argument exits with status 2.
    auto usage = corvane::test::run_program(session.tools().mount_image, {});
    EXPECT_EQ(usage.exit_status, 2);
}

TEST_F(UpdateFlowTest, MountCommandRunsTheMountToolWithTheDownloadedImage) {
    // The recorder takes the mount tool's place in this session's ToolPaths. It writes each
    // argument on its own line and exits 1.
    write_text_file(work / "recorder",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (work / "mounted").string() + "\"\nexit 1\n");
    std::filesystem::permissions(work / "recorder", std::filesystem::perms::owner_all);
    ToolPaths tools = test_tools();
    tools.mount_image = work / "recorder";
    Session recording_session{loop, recorded.diagnostics, preferences, tools};
    recording_session.settings.download_path = session.settings.download_path;
    // The MountDiskImage command's TempPath names a file inside the download folder. The recorder
    // must receive that full path, space included, as its only argument.
    auto command =
        command_from_dictionary(testing::plist("<dict><key>MountDiskImage</key><dict><key>TempPath</key>"
                                               "<string>disk image.iso</string></dict></dict>"),
                                recording_session, cf::Value());
    ASSERT_TRUE(command);
    std::optional<int32_t> status;
    command->execute(nullptr, CommandCompletion([&](int32_t code, CommandContext) { status = code; }));
    // The command is released right after execute, so it has to finish without the caller holding
    // it.
    command.reset();
    run_until([&] { return status.has_value(); });
    EXPECT_EQ(status, 1) << "the tool's exit status, a failure of the tool still counting as done";
    EXPECT_EQ(read_text_file(work / "mounted"),
              (session.settings.download_path / "disk image.iso").string() + "\n");
}

TEST(HelperProtocolTest, FramesRoundTripAndBadOnesAreRefused) {
    helper::RunScript run{"/tmp/s.sh", std::string(64, 'a'), {"one", "two words", ""}};
    helper::FrameReader reader;
    auto bytes = helper::encode(run);
    // Only the first 3 bytes are fed at first, so next has no complete frame. After the rest
    // arrives, one RunScript frame decodes with the same arguments, including the empty one.
    reader.append(std::span<const uint8_t>(bytes.data(), 3));
    EXPECT_FALSE(reader.next());
    reader.append(std::span<const uint8_t>(bytes.data() + 3, bytes.size() - 3));
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    auto* decoded = std::get_if<helper::RunScript>(&*frame);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->arguments, run.arguments);

    run.arguments.push_back(std::string("a\0b", 3));
    bytes = helper::encode(run);
    // decode is given the encoding without its first four bytes. It refuses a text holding a zero
    // byte and a body with a byte after its last field.
    EXPECT_FALSE(helper::decode(std::span<const uint8_t>(bytes).subspan(4))) << "a zero byte in a text";
    bytes = helper::encode(helper::Finished{3});
    bytes.push_back(0);
    EXPECT_FALSE(helper::decode(std::span<const uint8_t>(bytes).subspan(4))) << "extra bytes";
}

TEST(HelperProgramTest, RefusesAnotherProtocolVersionNamingBoth) {
    // A Hello asking for version 7 makes the helper answer one Refused frame on its output, naming
    // both versions, and exit with status 1.
    auto hello = helper::encode(helper::Hello{helper::kMagic, 7});
    auto run = internal::run_to_end(corvane::test::built_program("corvane-update-helper"),
                                    {"corvane-update-helper"}, std::nullopt, hello);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_status, 1);
    helper::FrameReader reader;
    reader.append(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(run->output.data()), run->output.size()));
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    auto* refused = std::get_if<helper::Refused>(&*frame);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, "protocol version 7 asked, this helper speaks 1");
}

} // namespace
} // namespace corvane::updater

namespace corvane::updater {
namespace {

TEST_F(UpdateFlowTest, ReplacingTheUpdaterHandsOverToTheHelperAndQuits) {
    runloop::test::Watchdog watchdog;
    const std::filesystem::path handover = work / "handover";
    // The handover path is a FIFO, so the final read blocks until the script writes to it. The
    // test therefore waits for the detached helper to actually run the script.
    ASSERT_EQ(mkfifo(handover.c_str(), 0600), 0);
    source("scripts/replace.sh", "echo \"$@\" > \"" + handover.string() + "\"\n");
    publish(R"([{"Info": {"Label": "Updater 2.0"}, "Files": ["scripts/replace.sh"],
                 "Install": [{"LaunchScript": {"TempPath": "scripts/replace.sh", "UpdateUpdater": true,
                                               "Arguments": ["-x"], "UpdaterInfo": true}}]}])");
    // The calling identifier must reach both the stored context and the script, where it follows
    // "-a" after the listed "-x".
    session.settings.calling_bundle_identifier = "com.corvane.trackdeck.prefpane";
    serve();
    auto [status, list] = check();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(session.authorization().authenticate(recorded.diagnostics));
    // Replacing the updater does not complete normally. install reports kCommandCannotStart, and
    // the UI is asked once to force an exit.
    EXPECT_EQ(install(list[0]), kCommandCannotStart);
    EXPECT_EQ(ui.forced_exits, 1);

    // The UpdaterInfo left in the context domain carries the download folder, the restart flag and
    // the calling identifier for the next run to read.
    cf::Value info = preferences.copy_value("UpdaterInfo", kUpdaterContextDomain, cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost);
    ASSERT_NE(info.as_dictionary(), nullptr);
    EXPECT_EQ(info.as_dictionary()->get("DownloadPath"),
              cf::Value::string(session.settings.download_path.string()));
    EXPECT_EQ(info.as_dictionary()->get("NeedsRestart"), cf::Value::boolean(false));
    EXPECT_EQ(info.as_dictionary()->get("CallingBundleIdentifier"),
              cf::Value::string("com.corvane.trackdeck.prefpane"));
    // The detached helper runs the script after the updater let go of it.
    EXPECT_EQ(read_text_file(handover), "-x -a com.corvane.trackdeck.prefpane\n");
}

} // namespace
} // namespace corvane::updater
