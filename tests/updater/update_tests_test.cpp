/*
 * Checks how update tests are built from property-list dictionaries and how they evaluate against
 * a session and the file system. Before each test, the UpdateTests fixture writes a small machine
 * into a temporary folder and prepares two sessions: one started from an installer helper folder,
 * and one carrying a calling bundle identifier. Each test turns XML into a value through plist(),
 * builds a test with test_from_dictionary or test_array_from_array, and evaluates it. It then
 * compares the result and the diagnostic lines that RecordedDiagnostics collects. Log checks call
 * take() first to drop earlier lines, so only the lines of the evaluations that follow are
 * compared.
 */
#include "test_support.h"
#include "updater/update_test.h"
#include "updater_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::ElementsAre;
using testing::plist;
using testing::RecordedDiagnostics;

// The lowercase hex digest the FileTest log reports for fox.txt; the same digest in uppercase
// fails, so the comparison is case-sensitive.
constexpr const char* kFoxMd5 = "9e107d9d372bb6826bd81d3542a419d6";

// A machine with an installer helper folder, a bundle, a nested property list, files and a strings file.
class UpdateTests : public ::testing::Test {
protected:
    // Temporary folder holding every file the tests point at; path() builds absolute strings
    // inside it.
    TempDir dir;
    // Collects the lines from both building and evaluating tests; the whole test shares it, so log
    // checks drain it first with take().
    RecordedDiagnostics recorded;
    // Gets the helper folder, whose info file declares version 2.1; a default TestSession has no
    // installer folder, so IsInstall is false for it.
    TestSession installer_session;
    TestSession pane_session;

    void SetUp() override {
        std::filesystem::create_directories(dir / "helpers");
        // The identifier and version 2.1 written here are what InstallerIdentifier and
        // InstallerVersion tests compare against.
        write_plist(dir / "helpers" / kInstallerInfoFileName,
                    "<dict><key>Identifier</key><string>com.corvane.installer.mouse</string>"
                    "<key>Version</key><string>2.1</string></dict>");
        std::filesystem::create_directories(dir / "App.app/Contents");
        // BundleVersion tests read version 3.0.1 from this Contents/Info.plist when given the
        // App.app path.
        write_plist(dir / "App.app/Contents/Info.plist",
                    "<dict><key>CFBundleVersion</key><string>3.0.1</string></dict>");
        // ProductVersion sits two dictionaries deep, so PlistVersion tests can show a bare key is
        // found at any depth; Top holds a value that is not a version.
        write_plist(dir / "settings.plist",
                    "<dict><key>Top</key><string>x</string><key>Outer</key><dict>"
                    "<key>Inner</key><dict><key>ProductVersion</key><string>1.5b2</string>"
                    "</dict></dict></dict>");
        write_text_file(dir / "fox.txt", "The quick brown fox jumps over the lazy dog");
        // The symlink lets FileTest show that the digest of a link is taken from its target.
        std::filesystem::create_symlink(dir / "fox.txt", dir / "fox-link");
        std::filesystem::create_directories(dir / "folder");
        // The key "a/b" is stored flat, so a lookup that splits key paths on slashes never reaches
        // it.
        write_text_file(dir / "Localizable.strings",
                        "\"Greeting\" = \"Hello World\";\n\"a/b\" = \"slashed\";\n");
        installer_session.installer_helpers_path = dir / "helpers";
        pane_session.calling_bundle_identifier = "com.corvane.trackdeck.pane";
    }

    static void write_plist(const std::filesystem::path& file, std::string_view xml) {
        // ASSERT_TRUE here returns only from this helper; SetUp carries on, but the failure is
        // still recorded.
        ASSERT_TRUE(cf::write_property_list_file(file, plist(xml)).ok());
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    // Evaluates a test dictionary; fails the test when it is not accepted.
    bool evaluate(const std::string& xml, const TestSession& session) {
        // A rejected dictionary records a test failure and evaluates as false, so it is never
        // mistaken for a test that merely evaluated to false.
        auto test = test_from_dictionary(plist(xml), recorded.diagnostics);
        EXPECT_TRUE(test) << xml;
        return test && test->evaluate(session, recorded.diagnostics);
    }
};

// A test dictionary must hold exactly one known key. IsInstall takes a boolean or number but not a
// string. Comparing tests need their path, key name and value fields, and version tests also need
// a comparison key such as Equals, Lesser or Greater. Group members must be dictionaries.
TEST_F(UpdateTests, WhichDictionariesMakeTests) {
    struct Case {
        std::string xml;
        bool accepted;
    };
    const Case cases[] = {
        {"<dict><key>IsInstall</key><true/></dict>", true},
        {"<dict><key>IsInstall</key><integer>0</integer></dict>", true},
        {"<dict><key>IsInstall</key><string>YES</string></dict>", false},
        {"<dict><key>IsInstall</key><true/><key>FileTest</key><dict><key>FullPath</key><string>/</string></"
         "dict>"
         "</dict>",
         false},
        {"<dict/>", false},
        {"<dict><key>InstallerIdentifier</key><dict><key>Identifier</key><string>x</string></dict></dict>",
         true},
        {"<dict><key>InstallerIdentifier</key><dict><key>Equals</key><true/></dict></dict>", false},
        {"<dict><key>InstallerVersion</key><dict><key>Version</key><string>1.0</string>"
         "<key>Equals</key><true/></dict></dict>",
         true},
        {"<dict><key>InstallerVersion</key><dict><key>Version</key><string>1.0</string></dict></dict>",
         false},
        {"<dict><key>BundleIdentifier</key><dict><key>Identifier</key><string>x</string></dict></dict>",
         true},
        {"<dict><key>BundleVersion</key><dict><key>FullPath</key><string>/a</string>"
         "<key>Version</key><string>1.0</string><key>Lesser</key><true/></dict></dict>",
         true},
        {"<dict><key>BundleVersion</key><dict><key>Version</key><string>1.0</string><key>Lesser</key><true/>"
         "</dict></dict>",
         false},
        {"<dict><key>PlistVersion</key><dict><key>FullPath</key><string>/a</string><key>KeyName</key>"
         "<string>V</string><key>Version</key><string>1.0</string><key>Greater</key><false/></dict></dict>",
         true},
        {"<dict><key>PlistVersion</key><dict><key>FullPath</key><string>/a</string>"
         "<key>Version</key><string>1.0</string><key>Greater</key><false/></dict></dict>",
         false},
        {"<dict><key>FileTest</key><dict><key>FullPath</key><string>/a</string></dict></dict>", true},
        {"<dict><key>FileTest</key><dict><key>FullPath</key><integer>1</integer></dict></dict>", false},
        {"<dict><key>StringValue</key><dict><key>FullPath</key><string>/a</string><key>StringName</key>"
         "<string>k</string><key>Value</key><string>v</string></dict></dict>",
         true},
        {"<dict><key>StringValue</key><dict><key>FullPath</key><string>/a</string><key>StringName</key>"
         "<string>k</string></dict></dict>",
         false},
        {"<dict><key>AND</key><array/></dict>", true},
        {"<dict><key>OR</key><array><dict><key>IsInstall</key><true/></dict></array></dict>", true},
        {"<dict><key>NAND</key><dict/></dict>", false},
        {"<dict><key>AND</key><array><string>IsInstall</string></array></dict>", false},
        {"<dict><key>AND</key><array><dict><key>Nonsense</key><true/></dict></array></dict>", false},
        {"<dict><key>Nonsense</key><true/></dict>", false},
    };
    for (const Case& c : cases) {
        auto test = test_from_dictionary(plist(c.xml), recorded.diagnostics);
        EXPECT_EQ(test != nullptr, c.accepted) << c.xml;
    }
}

// A group member that is not a dictionary is logged on its own before the enclosing dictionary,
// which is then printed in description form; an extra key beside a valid one makes the whole
// dictionary unknown.
TEST_F(UpdateTests, RejectionsAreLogged) {
    EXPECT_FALSE(test_from_dictionary(
        plist("<dict><key>AND</key><array><string>IsInstall</string></array></dict>"), recorded.diagnostics));
    EXPECT_FALSE(test_from_dictionary(
        plist("<dict><key>IsInstall</key><true/><key>Other</key><true/></dict>"), recorded.diagnostics));
    EXPECT_THAT(recorded.take(),
                ElementsAre("Test not a dictionary: IsInstall",
                            "Unknown Test dictionary: {\n    AND = (\n        IsInstall\n    );\n}",
                            "Unknown Test dictionary: {\n    IsInstall = 1;\n    Other = 1;\n}"));
    // test_array_from_array rejects anything but an array, yet an empty array gives a non-null,
    // empty result.
    EXPECT_FALSE(test_array_from_array(cf::Value::string("x"), recorded.diagnostics));
    auto empty = test_array_from_array(cf::Value::array(), recorded.diagnostics);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(UpdateTests, SessionTests) {
    // A default session, standing for a run not started by the installer.
    TestSession by_hand;
    struct Case {
        std::string xml;
        const TestSession* session;
        bool expected;
    };
    const std::string installer_id = "<dict><key>InstallerIdentifier</key><dict><key>Identifier</key>"
                                     "<string>com.corvane.installer.mouse</string>";
    const std::string bundle_id = "<dict><key>BundleIdentifier</key><dict><key>Identifier</key>"
                                  "<string>com.corvane.trackdeck.pane</string>";
    // Equals false turns a matching identifier into a failure. Installer version 2.1 beats 2.0
    // under Greater, but by_hand has no installer version, so the same dictionary fails there.
    const Case cases[] = {
        {"<dict><key>IsInstall</key><true/></dict>", &installer_session, true},
        {"<dict><key>IsInstall</key><true/></dict>", &by_hand, false},
        {"<dict><key>IsInstall</key><false/></dict>", &by_hand, true},
        {installer_id + "</dict></dict>", &installer_session, true},
        {installer_id + "<key>Equals</key><false/></dict></dict>", &installer_session, false},
        // Not started by the installer: false whatever "Equals" says.
        {installer_id + "</dict></dict>", &by_hand, false},
        {installer_id + "<key>Equals</key><false/></dict></dict>", &by_hand, false},
        {"<dict><key>InstallerVersion</key><dict><key>Version</key><string>2.0</string>"
         "<key>Greater</key><true/></dict></dict>",
         &installer_session, true},
        {"<dict><key>InstallerVersion</key><dict><key>Version</key><string>2.0</string>"
         "<key>Greater</key><true/></dict></dict>",
         &by_hand, false},
        {bundle_id + "</dict></dict>", &pane_session, true},
        {bundle_id + "<key>Equals</key><false/></dict></dict>", &pane_session, false},
        {bundle_id + "<key>Equals</key><false/></dict></dict>", &by_hand, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.xml, *c.session), c.expected) << c.xml;
}

// Each evaluation's log line is compared verbatim, so its spacing and trailing markers are part of
// the expected text.
TEST_F(UpdateTests, SessionTestLogLines) {
    evaluate("<dict><key>IsInstall</key><true/></dict>", installer_session);
    evaluate(
        "<dict><key>InstallerIdentifier</key><dict><key>Identifier</key><string>other</string></dict></dict>",
        installer_session);
    evaluate("<dict><key>InstallerVersion</key><dict><key>Version</key><string>2.1</string>"
             "<key>Equals</key><true/></dict></dict>",
             installer_session);
    // pane_session has no installer helper folder, so InstallerVersion logs a single line ending
    // in "version not found" instead of a version comparison.
    evaluate("<dict><key>InstallerVersion</key><dict><key>Version</key><string>2.1</string>"
             "<key>Equals</key><true/></dict></dict>",
             pane_session);
    evaluate("<dict><key>BundleIdentifier</key><dict><key>Identifier</"
             "key><string>com.corvane.trackdeck.pane</string>"
             "</dict></dict>",
             pane_session);
    EXPECT_THAT(
        recorded.take(),
        ElementsAre(
            "  Evaluating IsInstall test, isInstall = YES  -- Test Succeeded",
            "  Evaluating InstallerIdentifier test for ID: other  -- Test Failed",
            "Evaluating InstallerVersion Test:",
            "  Evaluating Version test, v1=2.1, v2=2.1; Equals=YES       -- Test Succeeded",
            "Evaluating InstallerVersion Test -- Test Failed (version not found)",
            "  Evaluating BundleIdentifier test for ID: com.corvane.trackdeck.pane  -- Test Succeeded"));
}

TEST_F(UpdateTests, VersionsInBundlesAndPropertyLists) {
    // Builds a BundleVersion test that passes when the bundle's version is greater than version;
    // with App.app at 3.0.1, 3.0 passes and 3.0.1 fails.
    auto bundle = [&](const std::string& bundle_path, const char* version) {
        return "<dict><key>BundleVersion</key><dict><key>FullPath</key><string>" + bundle_path +
               "</string><key>Version</key><string>" + version +
               "</string><key>Greater</key><true/></dict></dict>";
    };
    // Builds a PlistVersion test on settings.plist that passes when the value under key is lesser
    // than 1.5.
    auto property_list = [&](const std::string& key) {
        return "<dict><key>PlistVersion</key><dict><key>FullPath</key><string>" + path("settings.plist") +
               "</string><key>KeyName</key><string>" + key +
               "</string><key>Version</key><string>1.5</string><key>Lesser</key><true/></dict></dict>";
    };
    EXPECT_TRUE(evaluate(bundle(path("App.app"), "3.0"), installer_session));
    EXPECT_FALSE(evaluate(bundle(path("App.app"), "3.0.1"), installer_session));
    // A bundle that does not exist fails rather than counting as older.
    EXPECT_FALSE(evaluate(bundle(path("Missing.app"), "1.0"), installer_session));
    // The key is searched for at any depth: 1.5b2 is older than 1.5.
    EXPECT_TRUE(evaluate(property_list("ProductVersion"), installer_session));
    // A slash-separated key path reaches the same nested value as the bare key.
    EXPECT_TRUE(evaluate(property_list("Inner/ProductVersion"), installer_session));
    EXPECT_FALSE(evaluate(property_list("Top"), installer_session)); // "x" does not parse
    EXPECT_FALSE(evaluate(property_list("Absent"), installer_session));

    recorded.take();
    evaluate(bundle(path("Missing.app"), "1.0"), installer_session);
    evaluate(property_list("ProductVersion"), installer_session);
    // The numeric versions line is expected verbatim between the PlistVersion header and the
    // comparison result.
    EXPECT_THAT(
        recorded.take(),
        ElementsAre("  Evaluating BundleVersion test for Bundle: " + path("Missing.app") + ":",
                    "  Test Failed (version not found)",
                    "  Evaluating PlistVersion test for Plist: " + path("settings.plist") +
                        ", Key: ProductVersion:",
                    "  Testing Numeric Versions, v1=1050082, v2=10500c0",
                    "  Evaluating Version test, v1=1.5b2, v2=1.5;   Lesser=YES     -- Test Succeeded"));
}

// FileTest checks existence, then the folder flag, then an MD5 digest for files only; the log
// shows evaluation stopping at the first failed check.
TEST_F(UpdateTests, FilesAndFolders) {
    // A null md5 leaves the MD5 key out, and the log then prints md5=(null).
    auto file_test = [&](const std::string& file, bool folder, const char* md5) {
        std::string xml = "<dict><key>FileTest</key><dict><key>FullPath</key><string>" + file + "</string>";
        if (folder)
            xml += "<key>IsFolder</key><true/>";
        if (md5 != nullptr)
            xml += std::string("<key>MD5</key><string>") + md5 + "</string>";
        return xml + "</dict></dict>";
    };
    struct Case {
        std::string xml;
        bool expected;
    };
    const Case cases[] = {
        {file_test(path("fox.txt"), false, nullptr), true},
        {file_test(path("fox.txt"), false, kFoxMd5), true},
        {file_test(path("fox-link"), false, kFoxMd5), true},
        {file_test(path("fox.txt"), false, "9E107D9D372BB6826BD81D3542A419D6"), false},
        {file_test(path("fox.txt"), true, nullptr), false},
        {file_test(path("folder"), false, nullptr), false},
        {file_test(path("folder"), true, nullptr), true},
        {file_test(path("folder"), true, "00000000000000000000000000000000"), true}, // no digest for folders
        {file_test(path("missing"), false, nullptr), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluate(c.xml, installer_session), c.expected) << c.xml;

    recorded.take();
    // The digest line names fox.txt rather than fox-link, so the link is resolved before hashing.
    evaluate(file_test(path("fox-link"), false, "0123"), installer_session);
    evaluate(file_test(path("missing"), false, nullptr), installer_session);
    evaluate(file_test(path("folder"), false, nullptr), installer_session);
    // A folder with an MD5 key logs only its header line: no digest is computed or compared for
    // folders.
    evaluate(file_test(path("folder"), true, kFoxMd5), installer_session);
    EXPECT_THAT(
        recorded.take(),
        ElementsAre("Evaluating FileTest for File: " + path("fox-link") + ", isFolder=NO md5=0123",
                    "checkMD5:forFile: " + path("fox.txt") + " got result " + kFoxMd5,
                    "...did not match expected MD5: 0123", "  Failed MD5 Check",
                    "Evaluating FileTest for File: " + path("missing") + ", isFolder=NO md5=(null)",
                    "  Failed existance check",
                    "Evaluating FileTest for File: " + path("folder") + ", isFolder=NO md5=(null)",
                    "  Failed folder/not folder check",
                    "Evaluating FileTest for File: " + path("folder") + ", isFolder=YES md5=" + kFoxMd5));
}

TEST_F(UpdateTests, StringValues) {
    // StringValue looks a key up in a strings file and compares its value exactly, or as a
    // substring when Substring is set.
    auto string_test = [&](const std::string& file, const char* key, const char* value, bool substring) {
        std::string xml = "<dict><key>StringValue</key><dict><key>FullPath</key><string>" + file +
                          "</string><key>StringName</key><string>" + key +
                          "</string><key>Value</key><string>" + value + "</string>";
        if (substring)
            xml += "<key>Substring</key><true/>";
        return xml + "</dict></dict>";
    };
    const std::string strings = path("Localizable.strings");
    EXPECT_TRUE(evaluate(string_test(strings, "Greeting", "Hello World", false), installer_session));
    EXPECT_FALSE(evaluate(string_test(strings, "Greeting", "World", false), installer_session));
    EXPECT_TRUE(evaluate(string_test(strings, "Greeting", "World", true), installer_session));
    // A missing key fails even with an empty substring, which any present value would contain.
    EXPECT_FALSE(evaluate(string_test(strings, "Missing", "", true), installer_session));
    // The key is a key path: a flat strings file never holds a two-part path.
    EXPECT_FALSE(evaluate(string_test(strings, "a/b", "slashed", false), installer_session));
    EXPECT_FALSE(
        evaluate(string_test(path("missing.strings"), "Greeting", "Hello World", false), installer_session));

    recorded.take();
    evaluate(string_test(strings, "Greeting", "World", true), installer_session);
    EXPECT_THAT(recorded.take(), ElementsAre("  Evaluating StringValue test: File=" + strings +
                                             " Key=Greeting Value=World Substring=YES  -- Test Succeeded"));
}

TEST_F(UpdateTests, Groups) {
    const std::string yes = "<dict><key>IsInstall</key><true/></dict>";
    const std::string no = "<dict><key>IsInstall</key><false/></dict>";
    // Members are spliced in as raw XML, so groups nest by passing one group() result into
    // another.
    auto group = [](const char* kind, std::initializer_list<std::string> members) {
        std::string xml = std::string("<dict><key>") + kind + "</key><array>";
        for (const std::string& member : members)
            xml += member;
        return xml + "</array></dict>";
    };
    struct Case {
        std::string xml;
        bool expected;
        size_t members_evaluated;
    };
    // An empty AND is true, while an empty OR or NAND is false. AND and NAND stop at the first
    // false member, and NAND is then true. OR evaluates every member even after one succeeds. In
    // the nested row, OR runs two members and NAND one, giving 3.
    const Case cases[] = {
        {group("AND", {}), true, 0},
        {group("OR", {}), false, 0},
        {group("NAND", {}), false, 0},
        {group("AND", {yes, yes}), true, 2},
        {group("AND", {yes, no, yes}), false, 2}, // stops at the first false
        {group("OR", {yes, no, no}), true, 3},    // every member is evaluated
        {group("OR", {no, no}), false, 2},
        {group("NAND", {yes, no, yes}), true, 2}, // stops at the first false
        {group("NAND", {yes, yes}), false, 2},
        {group("AND", {group("OR", {no, yes}), group("NAND", {no})}), true, 3},
    };
    for (const Case& c : cases) {
        recorded.take();
        EXPECT_EQ(evaluate(c.xml, installer_session), c.expected) << c.xml;
        size_t evaluated = 0;
        // Each IsInstall member logs one line, so counting lines that begin with that prefix
        // (rfind at position 0) tells how many members ran.
        for (const std::string& line : recorded.take())
            evaluated += line.rfind("  Evaluating IsInstall", 0) == 0;
        EXPECT_EQ(evaluated, c.members_evaluated) << c.xml;
    }

    recorded.take();
    evaluate(group("OR", {yes, no}), installer_session);
    evaluate(group("NAND", {}), installer_session);
    // Each group brackets its members' lines between two separator lines and closes with the
    // group's result.
    EXPECT_THAT(recorded.take(),
                ElementsAre("Evaluating OR Test:", "====================",
                            "  Evaluating IsInstall test, isInstall = YES  -- Test Succeeded",
                            "  Evaluating IsInstall test, isInstall = NO  -- Test Failed",
                            "====================", " -- Test Succeeded", "Evaluating NAND Test:",
                            "====================", "====================", " -- Test Failed"));
}

TEST_F(UpdateTests, ChecksOfAnUpdate) {
    auto tests = test_array_from_array(plist("<array><dict><key>IsInstall</key><true/></dict>"
                                             "<dict><key>BundleIdentifier</key><dict><key>Identifier</key>"
                                             "<string>x</string></dict></dict></array>"),
                                       recorded.diagnostics);
    ASSERT_TRUE(tests);
    // make_and_test wraps an update's test array in an AND group, so the checks log and stop like
    // one; here the BundleIdentifier member fails for x, making the whole check false.
    auto checks = make_and_test(std::move(*tests));
    recorded.take();
    EXPECT_FALSE(checks->evaluate(installer_session, recorded.diagnostics));
    EXPECT_THAT(recorded.take(),
                ElementsAre("Evaluating AND Test:", "====================",
                            "  Evaluating IsInstall test, isInstall = YES  -- Test Succeeded",
                            "  Evaluating BundleIdentifier test for ID: x  -- Test Failed",
                            "====================", " -- Test Failed"));
}

} // namespace
} // namespace corvane::updater
