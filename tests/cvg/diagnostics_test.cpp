/*
 * Tests the Diagnostics logger, where each line has a level and a filter decides whether it
 * reaches the console. The filter is made of 16-bit category flags and a 16-bit priority. With no
 * setting the filter is category 0x8000 with priority 0 and writes nothing. A CVGDiagLevel
 * preference in the app's domain overrides it, and is read when a Diagnostics is constructed or
 * when identify_app names a new domain. Lines go either to stderr, prefixed with the name and
 * process id, or to a RecordingConsoleLog that keeps them for comparison.
 */
#include "cvg/describe.h"
#include "cvg/diagnostics.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::cvg {
namespace {

using corvane::test::CapturedStderr;
using corvane::test::PrivateRoot;
using ::testing::ElementsAre;

// Preference domain from which these tests' Diagnostics objects read CVGDiagLevel.
constexpr const char* kDomain = "com.corvane.liveupdate";

// Writes one line at each of the programs' levels.
void write_every_level(Diagnostics& diagnostics) {
    diagnostics.info("info");
    diagnostics.error("error");
    diagnostics.warning("warning");
    diagnostics.severe("severe");
    diagnostics.generic("generic");
    diagnostics.diag(kLevelStartSeparator, "separator");
    diagnostics.diag(kLevelPrivilegedEcho, "echo");
    diagnostics.show(kLevelError, cf::Value::string("shown"));
}

// The root is declared first, so it is built before the preferences and console and torn down
// after them.
class DiagnosticsOverride : public ::testing::Test {
protected:
    PrivateRoot root;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    RecordingConsoleLog console;

    // Stores CVGDiagLevel for the current user on any host and synchronises it, so a Diagnostics
    // constructed afterwards sees it. The ASSERT ends only this helper, not the calling test.
    void set_level(cf::Value value, const char* domain = kDomain) {
        preferences.set_value("CVGDiagLevel", std::move(value), domain, cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        ASSERT_TRUE(preferences.synchronize(domain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
    }
};

TEST(Diagnostics, PrintNothingUnlessEnabled) {
    PrivateRoot root;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    StderrConsoleLog console;
    CapturedStderr captured;
    Diagnostics diagnostics(console, &preferences, "Corvane Live Update", kDomain);
    write_every_level(diagnostics);
    EXPECT_EQ(captured.finish(), "");
    EXPECT_EQ(diagnostics.category_flags(), 0x8000);
    EXPECT_EQ(diagnostics.priority(), 0);
}

TEST_F(DiagnosticsOverride, LevelDecidesWhichLinesAreWritten) {
    struct Case {
        cf::Value level;
        std::vector<std::string> written;
    };
    // Strings parse as hex with leading spaces and an optional 0x, stopping at the first non-hex
    // character. Integers keep their bits, so -1 acts as all ones. "00802000" splits into category
    // 0x0080 and priority 0x2000, as the next test shows.
    const Case cases[] = {
        {cf::Value::string("00802000"), {"error", "severe", "shown"}},
        {cf::Value::string("FFFFFFFF"),
         {"info", "error", "warning", "severe", "generic", "separator", "echo", "shown"}},
        {cf::Value::string("  0x1ffff"), {"info", "generic"}},
        {cf::Value::string("00406000 and more"), {"echo"}},
        {cf::Value::integer(0x00804000), {"error", "warning", "severe", "shown"}},
        {cf::Value::integer(-1),
         {"info", "error", "warning", "severe", "generic", "separator", "echo", "shown"}},
        {cf::Value::real(131072.0), {"separator"}}, // 0x20000
        // Values that change nothing: the starting filter writes none of these levels.
        {cf::Value::string("zz00802000"), {}},
        {cf::Value::string(""), {}},
        {cf::Value::boolean(true), {}},
        {cf::Value::array(), {}},
    };
    for (const Case& c : cases) {
        set_level(c.level);
        // Cleared after the preference write, so only this case's lines are compared.
        console.clear();
        // A new object is built for each case because the level is read at construction.
        Diagnostics diagnostics(console, &preferences, "updater", kDomain);
        write_every_level(diagnostics);
        EXPECT_EQ(console.lines(), c.written) << describe(c.level);
    }
}

TEST_F(DiagnosticsOverride, InitialLevelOnlyWithoutOverride) {
    Diagnostics plain(console, &preferences, "updater", kDomain);
    // With no override, the starting level applies.
    plain.set_initial_display_level(kLevelInfo);
    EXPECT_TRUE(plain.will_show_level(kLevelInfo));
    // The first starting level sticks: the filter no longer holds its starting values.
    plain.set_initial_display_level(0xFFFFFFFF);
    EXPECT_FALSE(plain.will_show_level(kLevelError));

    set_level(cf::Value::string("00802000"));
    Diagnostics overridden(console, &preferences, "updater", kDomain);
    // With an override present, the starting level is ignored and the filter keeps the values read
    // from the preference.
    overridden.set_initial_display_level(0xFFFFFFFF);
    EXPECT_EQ(overridden.category_flags(), 0x0080);
    EXPECT_EQ(overridden.priority(), 0x2000);
    EXPECT_FALSE(overridden.will_show_level(kLevelInfo));
}

TEST_F(DiagnosticsOverride, IdentifyAppLoadsTheNewDomain) {
    set_level(cf::Value::string("FFFFFFFF"), "com.corvane.installer");
    Diagnostics diagnostics(console, &preferences, "updater", kDomain);
    EXPECT_FALSE(diagnostics.will_show_level(kLevelInfo));
    // identify_app rereads the level from the new domain, where everything is enabled. Passing
    // nullopt for both arguments clears the name and id.
    diagnostics.identify_app("installer", "com.corvane.installer");
    EXPECT_TRUE(diagnostics.will_show_level(kLevelInfo));
    EXPECT_EQ(diagnostics.app_name(), "installer");
    diagnostics.identify_app(std::nullopt, std::nullopt);
    EXPECT_EQ(diagnostics.app_name(), "");
    EXPECT_EQ(diagnostics.app_id(), "");
}

TEST(Diagnostics, TextIsWrittenLiterally) {
    StderrConsoleLog console;
    CapturedStderr captured;
    // With no preferences and an empty domain, only the starting level sets the filter.
    Diagnostics diagnostics(console, nullptr, "Corvane Live Update", "");
    diagnostics.set_initial_display_level(0xFFFFFFFF);
    // Only the format given to info is expanded. The percent signs inside its argument, the text
    // given to display_diagnostic and the shown string are all written as they are.
    diagnostics.info("Beginning download for %s", "ftp://host/a%20b%40c%d.dmg");
    diagnostics.display_diagnostic("100%@ %d %s", kLevelError);
    diagnostics.show(kLevelGeneric, cf::Value::string("%@"));
    std::string prefix = "Corvane Live Update[" + std::to_string(getpid()) + "]: ";
    EXPECT_EQ(captured.finish(), prefix + "Beginning download for ftp://host/a%20b%40c%d.dmg\n" + prefix +
                                     "100%@ %d %s\n" + prefix + "%@\n");
}

TEST(Diagnostics, ShowWritesTheDescription) {
    RecordingConsoleLog console;
    Diagnostics diagnostics(console, nullptr, "updater", "");
    diagnostics.set_initial_display_level(0xFFFFFFFF);
    cf::Value files = cf::Value::array();
    files.as_array()->push_back(cf::Value::string("sub/a b.dmg"));
    files.as_array()->push_back(cf::Value::string("Readme.rtf"));
    cf::Value dictionary = cf::Value::dictionary();
    dictionary.as_dictionary()->set("Files", files);
    dictionary.as_dictionary()->set("Stop", cf::Value::boolean(true));
    dictionary.as_dictionary()->set("Size", cf::Value::integer(12));
    // The description uses the old text form: a string with a space is quoted, a boolean is 1, and
    // nested lists indent by four spaces. An empty value prints as (null).
    diagnostics.show(kLevelGeneric, dictionary);
    diagnostics.show(kLevelGeneric, cf::Value());
    EXPECT_THAT(console.lines(),
                ElementsAre("{\n    Files = (\n        \"sub/a b.dmg\",\n        Readme.rtf\n    );\n"
                            "    Stop = 1;\n    Size = 12;\n}",
                            "(null)"));
}

TEST(Diagnostics, ReadDiagnosticLevel) {
    // More than eight hex digits saturate at all ones. An integer wider than 32 bits keeps only
    // its low 32 bits, so 0x1'0001'8000 becomes 0x18000.
    EXPECT_EQ(read_diagnostic_level(cf::Value::string("123456789ABCDEF")), 0xFFFFFFFFu);
    EXPECT_EQ(read_diagnostic_level(cf::Value::string("0x")), 0u); // the "0" is a digit
    EXPECT_EQ(read_diagnostic_level(cf::Value::string("x1")), std::nullopt);
    EXPECT_EQ(read_diagnostic_level(cf::Value::string("0")), 0u);
    EXPECT_EQ(read_diagnostic_level(cf::Value::integer(0x1'0001'8000)), 0x18000u);
    EXPECT_EQ(read_diagnostic_level(cf::Value::data({1, 2})), std::nullopt);
}

} // namespace
} // namespace corvane::cvg
