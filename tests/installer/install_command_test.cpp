// The install commands without the window: real /bin/sh scripts in a private package, the installer's own
// copying script, the log protocol and the temporary folder's checks.
#include "installer/install_command.h"
#include "installer/install_run.h"
#include "installer_test_context.h"
#include "platform/cf/plist_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::installer {
namespace {

using corvane::test::read_text_file;
using corvane::test::write_text_file;
using test::RecordedProgress;
using test::TestContext;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps a plist fragment in the XML header and the plist element and parses it. A parse failure is
// flagged without stopping the test, and an empty cf::Value is returned in its place.
cf::Value parse(const std::string& xml) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + xml + "</plist>";
    auto value =
        cf::parse_property_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "test");
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : cf::Value();
}

// Writes a bundle whose Info.plist holds only CFBundleVersion. This is enough for the version
// checks below, and the bundle holds no other file unless a test adds one.
void write_bundle(const std::filesystem::path& bundle, const std::string& version) {
    write_text_file(bundle / "Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleVersion</key><string>" +
                        version + "</string></dict></plist>");
}

// Each test gets a fresh TestContext, which holds its folders, texts and collected errors, and a
// fresh RecordedProgress that counts finishes and records progress values and texts.
class InstallCommandTest : public ::testing::Test {
protected:
    TestContext context;
    RecordedProgress progress;

    void SetUp() override {
        // Each error key maps to a short marker such as NOLOG or FAILED, so an assertion can name
        // the path that reported the error. The info texts keep their %@ and %d slots, so
        // formatting can be checked. For example, "%@ failed: %@" with "step" gives "step failed:
        // …".
        context.ci_texts = {
            {"keyLaunchingScript", "Running %@"},
            {"keyInstallingFiles", "Installing %@"},
            {"keyScriptNoCheckLogError", "NOLOG"},
            {"keyScriptNoCheckLogErrorInfo", "%@ left no %@"},
            {"keyScriptFailedError", "FAILED"},
            {"keyScriptFailedErrorInfo", "%@ did not succeed"},
            {"keyScriptFailedBecauseError", "BECAUSE"},
            {"keyScriptFailedBecauseInfo", "%@ failed: %@"},
            {"keyInstallFailedNotAuthenticated", "NOAUTH"},
            {"keyInstallFailedNotAuthenticatedInfo", "needs rights"},
            {"keyInstallFailedInternalError", "INTERNAL"},
            {"keyInstallFailedInternalErrorInfo", "%@ (%d)"},
        };
    }

    // If the array is refused, the failure is flagged together with its XML, and an empty list is
    // returned, so run still goes ahead with no commands.
    InstallCommandList commands(const std::string& array_xml) {
        auto list = install_commands_from_array(parse(array_xml), context);
        EXPECT_TRUE(list.has_value()) << array_xml;
        return list.value_or(InstallCommandList{});
    }
    // Runs the parsed list to its end, and progress collects every callback.
    void run(const std::string& array_xml) { test::run_to_end(context, commands(array_xml), progress); }
};

// Only the last %%START section decides the verdict. SUCCESS followed by a new START with an ERROR
// fails, and a new START drops an earlier ERRORNAME. An ERROR after SUCCESS is still collected but
// does not fail. A log with no SUCCESS marker, including an empty one, fails. Each ERROR line is
// kept with a trailing newline.
TEST(InstallLogTest, ProtocolTable) {
    struct Case {
        const char* log;
        bool failed;
        std::optional<std::string> name;
        std::string text;
    };
    // In the last row the name is returned exactly as written, percent signs included.
    const Case cases[] = {
        {"%%START\n%%ERRORNAME:keyDiskFull\n%%ERROR:disk 2", true, "keyDiskFull", "disk 2\n"},
        {"%%START\n%%SUCCESS\n%%ERROR:late", false, std::nullopt, "late\n"},
        {"%%START\n%%ERROR:early\n%%SUCCESS\n", false, std::nullopt, "early\n"},
        {"%%START\n%%SUCCESS\n%%START\n%%ERROR:x", true, std::nullopt, "x\n"},
        {"%%START\n%%ERRORNAME:A\n%%ERROR:a\n%%START\n%%ERROR:y", true, std::nullopt, "y\n"},
        {"%%SUCCESS", false, std::nullopt, ""},
        {"just text\nno markers\n", true, std::nullopt, ""},
        {"", true, std::nullopt, ""},
        {"%%START\n%%ERRORNAME:%s%n%s\n", true, "%s%n%s", ""},
    };
    // Each row is checked on all three fields, with the log text printed on failure so a broken
    // row can be told apart.
    for (const Case& c : cases) {
        InstallLogVerdict verdict = read_install_log(c.log);
        EXPECT_EQ(verdict.failed, c.failed) << c.log;
        EXPECT_EQ(verdict.error_name, c.name) << c.log;
        EXPECT_EQ(verdict.error_text, c.text) << c.log;
    }
}

// A script whose log reports failure gives exactly one error and no finish, and the command after
// it never starts.
TEST_F(InstallCommandTest, AFailedLogShowsItsTextsAndStopsTheInstall) {
    // The named error text fills the %@ of its info text, and the result fills the BECAUSE info.
    // For example, "need 2 MB\n" becomes "the disk is full (need 2 MB\n)", which is then placed
    // after "step failed: ". A name with no entry in the table gives an empty text, and a log
    // without a name falls back to the generic FAILED texts.
    context.info_texts = {{"keyDiskFull", "the disk is full (%@)"}, {"keyStep", "step"}};
    struct Case {
        const char* log;
        std::string error;
        std::string info;
    };
    const Case cases[] = {
        {"%%START\n%%ERRORNAME:keyDiskFull\n%%ERROR:need 2 MB\n", "BECAUSE",
         "step failed: the disk is full (need 2 MB\n)"},
        // A key in no table: the error text alone, never used as a format.
        {"%%START\n%%ERRORNAME:%s%n%s\n%%ERROR:100% %d\n", "BECAUSE", "step failed: 100% %d\n"},
        {"%%START\n%%ERRORNAME:keyMissing\n", "BECAUSE", "step failed: "},
        {"%%START\n%%ERROR:ignored without a name\n", "FAILED", "step did not succeed"},
        {"nothing\n", "FAILED", "step did not succeed"},
    };
    // With TempFolder as the only flag, $1 is the temporary folder. The script copies the s.txt
    // beside it there as the log that is checked.
    context.script("s.sh", "cp \"$(dirname \"$0\")/s.txt\" \"$1/s.log\"\n");
    // The marker is written beside the script itself, so its presence shows that the second
    // command ran.
    context.script("after.sh", "touch \"$0.ran\"\n");
    for (const Case& c : cases) {
        // Errors and progress are reset for each case, so the size and finish checks see only this
        // run.
        context.errors.clear();
        progress = {};
        // The log text for this case is rewritten before each run.
        write_text_file(context.items / "s.txt", c.log);
        run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>s.sh</string>"
            "<key>TempFolder</key><true/><key>CheckLog</key><string>s.log</string>"
            "<key>DisplayDescriptionKey</key><string>keyStep</string></dict></dict>"
            "<dict><key>LaunchScript</key><dict><key>FileName</key><string>after.sh</string></dict></dict></"
            "array>");
        ASSERT_EQ(context.errors.size(), 1u) << c.log;
        EXPECT_EQ(context.errors[0].first, c.error) << c.log;
        EXPECT_EQ(context.errors[0].second, c.info) << c.log;
        EXPECT_EQ(progress.finishes, 0);
        EXPECT_FALSE(std::filesystem::exists(context.items / "after.sh.ran")) << "a later command ran";
    }
}

// $0 is the script's full path under the items folder. The Arguments come next, then the items
// folder (InstallerItems), then the temporary folder (TempFolder). Names that contain spaces still
// arrive as single arguments.
TEST_F(InstallCommandTest, ScriptArgumentsArriveInOrderAsSingleArguments) {
    const auto out = context.work / "args out.txt";
    context.script("my scripts/show args.sh", "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                  out.string() + "'\nexit 3\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>my scripts/show "
        "args.sh</string>"
        "<key>Arguments</key><array><string>one two</string><string>--x</string></array>"
        "<key>TempFolder</key><true/><key>InstallerItems</key><true/></dict></dict></array>");
    // The exit status 3 does not fail the install: only a log can.
    EXPECT_EQ(progress.finishes, 1);
    EXPECT_THAT(context.errors, IsEmpty());
    EXPECT_EQ(read_text_file(out), (context.items / "my scripts/show args.sh").string() + "\none two\n--x\n" +
                                       context.items.string() + "\n" + context.temp.string() + "\n");
    // Progress goes 0, 0 when the script starts, then 100, 100 when the list ends. The text goes
    // back to a single space once the script is done.
    EXPECT_THAT(progress.progress, ElementsAre(0.0, 0.0, 100.0, 100.0));
    EXPECT_THAT(progress.texts, ElementsAre("Running my scripts/show args.sh", " "));
}

// One integer in Arguments drops the whole array, so the script sees $# = 0 rather than 1.
TEST_F(InstallCommandTest, ArgumentsWithANonStringCountAsAbsent) {
    const auto out = context.work / "count";
    context.script("count.sh", "echo $# > '" + out.string() + "'\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>count.sh</string>"
        "<key>Arguments</key><array><string>a</string><integer>2</integer></array></dict></dict></array>");
    EXPECT_EQ(read_text_file(out), "0\n");
}

TEST_F(InstallCommandTest, InstallFilesCallsTheCopyingScriptWithExactlyFiveArguments) {
    const auto out = context.work / "copy args";
    // The shell printf halves the percent signs, so the log gets %%START and %%SUCCESS. It is
    // written to $3/$4, the temporary folder and the log name, and without it the step would fail.
    write_text_file(context.work / "copy.sh", "printf '%s|' \"$0\" \"$@\" > '" + out.string() +
                                                  "'\necho $# >> '" + out.string() +
                                                  "'\nprintf '%%%%START\\n%%%%SUCCESS\\n' > \"$3/$4\"\n");
    context.copy_script = context.work / "copy.sh";
    write_bundle(context.items / "Tool Kit.app", "1.0");
    run("<array><dict><key>InstallFiles</key><dict><key>Source</key><string>Tool Kit.app</string>"
        "<key>Destination</key><string>/opt/Corvane Apps/Tool Kit.app</string></dict></dict></array>");
    ASSERT_THAT(context.errors, IsEmpty());
    // $0 is the copying script. The four arguments are the source, the destination rebased under
    // context.root, the temporary folder, and the log name CIIF_CheckLog.
    EXPECT_EQ(read_text_file(out), (context.work / "copy.sh").string() + "|" +
                                       (context.items / "Tool Kit.app").string() + "|" +
                                       (context.root / "opt/Corvane Apps/Tool Kit.app").string() + "|" +
                                       context.temp.string() + "|CIIF_CheckLog|4\n");
}

// This uses the context's own copying script. A bundle is replaced as a whole, while a folder is
// merged into what is already there.
TEST_F(InstallCommandTest, TheCopyingScriptInstallsBundlesFilesAndFolders) {
    write_bundle(context.items / "Suite.app", "1.0");
    write_text_file(context.items / "Suite.app/Contents/MacOS/suite", "binary");
    write_text_file(context.items / "bin/tool", "tool");
    write_text_file(context.root / "usr/bin/other", "kept");
    // The older bundle holds a file that the new one lacks, so its removal shows the bundle was
    // replaced and not overlaid.
    write_bundle(context.root / "apps/Suite.app", "0.9");
    write_text_file(context.root / "apps/Suite.app/Contents/old-file", "stale");
    run("<array><dict><key>InstallFiles</key><dict><key>Source</key><string>Suite.app</string>"
        "<key>Destination</key><string>/apps/Suite.app</string></dict></dict>"
        "<dict><key>InstallFiles</key><dict><key>Source</key><string>bin</string>"
        "<key>Destination</key><string>/usr/bin</string></dict></dict></array>");
    ASSERT_THAT(context.errors, IsEmpty());
    EXPECT_EQ(read_text_file(context.root / "apps/Suite.app/Contents/MacOS/suite"), "binary");
    EXPECT_FALSE(std::filesystem::exists(context.root / "apps/Suite.app/Contents/old-file"));
    EXPECT_EQ(read_text_file(context.root / "usr/bin/tool"), "tool");
    // A file already in the destination folder survives the merge.
    EXPECT_EQ(read_text_file(context.root / "usr/bin/other"), "kept");
}

// The copying script reports keyInstallFilesNoSource in its log. That key is looked up among the
// installer's own texts, filled with the source path, and wrapped as "Installing Gone.app failed:
// …".
TEST_F(InstallCommandTest, AMissingSourceFailsThroughTheCopyingScriptsLog) {
    context.ci_texts["keyInstallFilesNoSource"] = "nothing at %@";
    run("<array><dict><key>InstallFiles</key><dict><key>Source</key><string>Gone.app</string>"
        "<key>Destination</key><string>/apps/Gone.app</string></dict></dict></array>");
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors[0].first, "BECAUSE");
    EXPECT_EQ(context.errors[0].second,
              "Installing Gone.app failed: nothing at " + (context.items / "Gone.app").string() + "\n");
}

TEST_F(InstallCommandTest, OnlyIfNewerComparesBundleVersions) {
    const auto calls = context.work / "calls";
    // Each call appends its source argument to calls and writes a success log, so the presence of
    // calls shows the copy ran.
    write_text_file(context.work / "copy.sh", "echo \"$1\" >> '" + calls.string() +
                                                  "'\nprintf '%%%%START\\n%%%%SUCCESS\\n' > \"$3/$4\"\n");
    context.copy_script = context.work / "copy.sh";
    struct Case {
        const char* source;
        std::optional<std::string> installed;
        bool installs;
    };
    const Case cases[] = {
        {"1.9", "2.0", false},       {"2.0", "2.0", false},    {"2.1", "2.0", true},
        {"1.9", std::nullopt, true}, {"2.0.1.5", "2.0", true}, {"2.0", "1.0b3", true},
    };
    for (const Case& c : cases) {
        // The root and the call record are cleared so that each case starts from only its own
        // bundles.
        std::filesystem::remove_all(context.root);
        std::filesystem::remove(calls);
        write_bundle(context.items / "Kit.app", c.source);
        if (c.installed)
            write_bundle(context.root / "apps/Kit.app", *c.installed);
        // The direct check must agree with what the run does for the same bundles.
        EXPECT_EQ(install_is_needed(true, context.items / "Kit.app", context.root / "apps/Kit.app"),
                  c.installs)
            << c.source;
        progress = {};
        run("<array><dict><key>InstallFiles</key><dict><key>Source</key><string>Kit.app</string>"
            "<key>Destination</key><string>/apps/Kit.app</string><key>OnlyIfNewer</key><true/></dict></"
            "dict></array>");
        // A skipped copy still finishes the install without error.
        EXPECT_EQ(progress.finishes, 1);
        EXPECT_EQ(std::filesystem::exists(calls), c.installs) << c.source;
    }
    // Without OnlyIfNewer, or with no destination, the copy is always needed.
    EXPECT_TRUE(install_is_needed(false, context.items / "Kit.app", context.root / "apps/Kit.app"));
    EXPECT_TRUE(install_is_needed(true, context.items / "Kit.app", std::nullopt));
}

// Refused dictionaries: two commands in one dictionary, a missing or non-string FileName, a script
// path that climbs out or is absolute, a CheckLog that climbs out, a Source that climbs out, a
// relative destination, a destination whose .. goes above the root, an unknown command, and a
// value that is not a dictionary.
TEST_F(InstallCommandTest, CommandDictionariesThatAreRefused) {
    const char* refused[] = {
        "<dict><key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string></dict>"
        "<key>InstallFiles</key><dict><key>Source</key><string>a</string></dict></dict>",
        "<dict><key>LaunchScript</key><dict><key>Arguments</key><array/></dict></dict>",
        "<dict><key>LaunchScript</key><dict><key>FileName</key><string>../a.sh</string></dict></dict>",
        "<dict><key>LaunchScript</key><dict><key>FileName</key><string>/bin/a.sh</string></dict></dict>",
        "<dict><key>LaunchScript</key><dict><key>FileName</key><integer>1</integer></dict></dict>",
        "<dict><key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string>"
        "<key>CheckLog</key><string>../../etc/x</string></dict></dict>",
        "<dict><key>InstallFiles</key><dict><key>Source</key><string>a/../../b</string></dict></dict>",
        "<dict><key>InstallFiles</key><dict><key>Source</key><string>a</string>"
        "<key>Destination</key><string>relative/b</string></dict></dict>",
        "<dict><key>InstallFiles</key><dict><key>Source</key><string>a</string>"
        "<key>Destination</key><string>/usr/../../etc</string></dict></dict>",
        "<dict><key>RunAnything</key><dict/></dict>",
        "<string>LaunchScript</string>",
    };
    for (const char* xml : refused)
        EXPECT_EQ(InstallCommand::from_dictionary(parse(xml), context), nullptr) << xml;
    // A top level that is not an array gives no list at all.
    EXPECT_FALSE(install_commands_from_array(parse("<dict/>"), context).has_value());
}

// A missing Destination is accepted when parsing but fails at run time with -10002 put into "%@
// (%d)", and the copying script never starts.
TEST_F(InstallCommandTest, AMissingDestinationEndsWithTheInternalError) {
    const auto calls = context.work / "calls";
    write_text_file(context.work / "copy.sh", "echo ran > '" + calls.string() + "'\n");
    context.copy_script = context.work / "copy.sh";
    run("<array><dict><key>InstallFiles</key><dict><key>Source</key><string>Kit.app</string></dict></dict></"
        "array>");
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors[0],
              std::make_pair(std::string("INTERNAL"), std::string("Installing Kit.app (-10002)")));
    EXPECT_FALSE(std::filesystem::exists(calls));
}

// A privileged run that was never authenticated ends with the NOAUTH texts, even though the script
// itself would succeed.
TEST_F(InstallCommandTest, APrivilegedRunWithoutRightsShowsTheNotAuthenticatedTexts) {
    context.privileged = true;
    context.script("a.sh", "exit 0\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string>"
        "<key>CheckLog</key><string>a.log</string></dict></dict></array>");
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors[0], std::make_pair(std::string("NOAUTH"), std::string("needs rights")));
}

// Only root can authenticate here. The script prints its user id, and 0 shows that it ran with
// root rights.
TEST_F(InstallCommandTest, APrivilegedRunGoesThroughTheHelper) {
    ASSERT_EQ(::geteuid(), 0u) << "the helper runs directly only for root";
    ASSERT_TRUE(context.session().authorization().authenticate(context.diagnostics));
    context.privileged = true;
    const auto out = context.work / "uid";
    context.script("a.sh",
                   "id -u > '" + out.string() + "'\nprintf '%%%%START\\n%%%%SUCCESS\\n' > \"$1/a.log\"\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string>"
        "<key>TempFolder</key><true/><key>CheckLog</key><string>a.log</string></dict></dict></array>");
    EXPECT_THAT(context.errors, IsEmpty());
    EXPECT_EQ(progress.finishes, 1);
    EXPECT_EQ(read_text_file(out), "0\n");
}

TEST_F(InstallCommandTest, AStaleSuccessLogDoesNotPassAFailedScript) {
    // The folder is made for its owner only so that it passes the temporary folder checks. The log
    // left in it beforehand must not count for a script that writes nothing.
    std::filesystem::create_directories(context.temp);
    ::chmod(context.temp.c_str(), 0700);
    write_text_file(context.temp / "s.log", "%%START\n%%SUCCESS\n");
    context.script("s.sh", "exit 1\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>s.sh</string>"
        "<key>CheckLog</key><string>s.log</string></dict></dict></array>");
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors[0],
              std::make_pair(std::string("NOLOG"), std::string("Running s.sh left no s.log")));
}

// A log that is a symbolic link is treated as missing, even when its target reports success.
TEST_F(InstallCommandTest, ALogThatIsALinkIsNotRead) {
    write_text_file(context.work / "elsewhere", "%%START\n%%SUCCESS\n");
    context.script("s.sh", "ln -s '" + (context.work / "elsewhere").string() + "' \"$1/s.log\"\n");
    run("<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>s.sh</string>"
        "<key>TempFolder</key><true/><key>CheckLog</key><string>s.log</string></dict></dict></array>");
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors[0].first, "NOLOG");
}

TEST_F(InstallCommandTest, AnUnsafeTemporaryFolderStopsBeforeAnyCommand) {
    const auto ran = context.work / "ran";
    context.script("a.sh", "touch '" + ran.string() + "'\n");
    const std::string list =
        "<array><dict><key>LaunchScript</key><dict><key>FileName</key><string>a.sh</string>"
        "</dict></dict></array>";
    std::filesystem::create_directories(context.work / "real");
    // The folder is unsafe in four ways: a link to a real folder, owned by another user, writable
    // by its group, and a plain file.
    const std::function<void()> plants[] = {
        [&] { std::filesystem::create_directory_symlink(context.work / "real", context.temp); },
        [&] {
            std::filesystem::create_directories(context.temp);
            // Changing the owner needs root, and without it this case cannot be set up.
            ASSERT_EQ(::chown(context.temp.c_str(), 4242, 4242), 0);
            ::chmod(context.temp.c_str(), 0700);
        },
        [&] {
            std::filesystem::create_directories(context.temp);
            ::chmod(context.temp.c_str(), 0770);
        },
        [&] { write_text_file(context.temp, "a file"); },
    };
    for (const auto& plant : plants) {
        std::filesystem::remove_all(context.temp);
        // The parent is remade because remove_all may have taken it away only if it was the folder
        // itself. This keeps each plant starting from the same state.
        std::filesystem::create_directories(context.temp.parent_path());
        plant();
        context.errors.clear();
        progress = {};
        run(list);
        ASSERT_EQ(context.errors.size(), 1u);
        EXPECT_EQ(context.errors[0].first, "INTERNAL");
        // The error names the temporary folder with -10002, and the script's marker proves no
        // command ran.
        EXPECT_EQ(context.errors[0].second, context.temp.string() + " (-10002)");
        EXPECT_FALSE(std::filesystem::exists(ran));
    }
    // A missing folder is made, for this user only.
    std::filesystem::remove_all(context.temp);
    context.errors.clear();
    progress = {};
    run(list);
    EXPECT_THAT(context.errors, IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(ran));
    // lstat checks the made folder itself and not a link target, with owner-only permission bits
    // 0700.
    struct stat info {};
    ASSERT_EQ(::lstat(context.temp.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// With no commands the run still finishes once, with progress 0 followed by 100 twice.
TEST_F(InstallCommandTest, AnEmptyListIsCompleteAtOnce) {
    run("<array/>");
    EXPECT_EQ(progress.finishes, 1);
    EXPECT_THAT(progress.progress, ElementsAre(0.0, 100.0, 100.0));
}

} // namespace
} // namespace corvane::installer
