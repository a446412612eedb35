/*
 * Tests VersionTester against version pairs with Equals, Lesser and Greater flags, against the
 * exact log lines evaluate_with_version writes, and against which property-list dictionaries
 * from_dictionary accepts. The comparison table and the dictionary checks only look at the
 * returned results. The log test passes one RecordedDiagnostics through three evaluations and
 * reads every line once at the end with take(), so the order of its expected lines follows the
 * order of the calls.
 */
#include "updater/version_tester.h"
#include "updater_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using ::testing::ElementsAre;
using testing::plist;
using testing::RecordedDiagnostics;

TEST(VersionTester, Comparisons) {
    struct Case {
        const char* installed;
        const char* reference;
        // Each flag is tri-state: absent leaves that comparison unasked, and a present value is
        // the outcome wanted. The cases with Equals and Greater both true expect "1.2.2" to fail
        // and "1.2.3" and "1.3" to pass, so present flags act as alternatives.
        std::optional<bool> equals, lesser, greater;
        bool expected;
    };
    const auto yes = std::optional<bool>(true);
    const auto no = std::optional<bool>(false);
    const std::optional<bool> absent;
    const Case cases[] = {
        {"1.2.3", "1.2.3", yes, absent, absent, true},
        {"1.2.3", "1.2.3.0", yes, absent, absent, false}, // the reference does not parse
        {"1.2", "1.2.0", yes, absent, absent, true},      // texts differ, both 0x010200C0
        {"1.2.3b4", "1.2.3", absent, yes, absent, true},  // a beta is older than the release
        {"1.2.300", "1.3", absent, absent, yes, true},    // 0x01032CC0 > 0x010300C0
        {"1.2.3", "1.2.3", absent, absent, no, true},     // (I > R) is false, as asked
        {"1.2.3", "1.2.3", no, absent, absent, false},
        {"1.2.4", "1.2.3", no, absent, absent, true},
        {"1.2.2", "1.2.3", yes, absent, yes, false}, // at least the reference
        {"1.2.3", "1.2.3", yes, absent, yes, true},
        {"1.3", "1.2.3", yes, absent, yes, true},
        {"200.0", "1.0", absent, absent, yes, true}, // unsigned: 0xC80000C0 is the newer
        {"1.0", "200.0", absent, yes, absent, true},
        {"junk", "1.0", absent, yes, absent, false},
        {"junk", "junk", yes, absent, absent, true}, // equal texts decide before parsing
        {"1.2.3d70", "1.2.3a6", yes, absent, absent, true},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case keeps one case's log lines out of the next.
        RecordedDiagnostics recorded;
        VersionTester tester(c.reference, c.equals, c.lesser, c.greater);
        EXPECT_EQ(tester.evaluate_with_version(c.installed, recorded.diagnostics), c.expected)
            << c.installed << " against " << c.reference;
    }
}

TEST(VersionTester, LogLines) {
    RecordedDiagnostics recorded;
    // Only the first evaluation has differing texts that both parse, so it alone yields the
    // "Testing Numeric Versions" line.
    VersionTester lesser("1.2.3", std::nullopt, true, std::nullopt);
    EXPECT_TRUE(lesser.evaluate_with_version("1.2.3b4", recorded.diagnostics));
    VersionTester both("1.2.3", true, std::nullopt, false);
    EXPECT_TRUE(both.evaluate_with_version("1.2.3", recorded.diagnostics));
    VersionTester unparsable("1.2.3.0", true, false, true);
    EXPECT_FALSE(unparsable.evaluate_with_version("1.2.3", recorded.diagnostics));
    // The lines are built from pieces to show the column layout: an absent flag writes two single
    // spaces, and a present one writes "Name=YES  " or "Name=NO  ".
    EXPECT_THAT(recorded.take(),
                ElementsAre("  Testing Numeric Versions, v1=1020384, v2=10203c0",
                            std::string("  Evaluating Version test, v1=1.2.3b4, v2=1.2.3; ") + " " + " " +
                                "Lesser=" + "YES  " + " " + " " + " -- Test Succeeded",
                            // Equal texts with "Equals" true: no numeric comparison.
                            std::string("  Evaluating Version test, v1=1.2.3, v2=1.2.3; ") +
                                "Equals=" + "YES  " + " " + " " + "Greater=" + "NO  " + " -- Test Succeeded",
                            std::string("  Evaluating Version test, v1=1.2.3, v2=1.2.3.0; ") + "Equals=" +
                                "YES  " + "Lesser=" + "NO  " + "Greater=" + "YES  " + " -- Test Failed"));
}

TEST(VersionTester, FromDictionary) {
    EXPECT_TRUE(VersionTester::from_dictionary(plist("<dict><key>Version</key><string>1.0</string>"
                                                     "<key>Lesser</key><true/></dict>")));
    // An integer comparison value is accepted, while the string "YES" below is rejected.
    EXPECT_TRUE(VersionTester::from_dictionary(plist("<dict><key>Version</key><string>1.0</string>"
                                                     "<key>Greater</key><integer>0</integer></dict>")));
    // "Version" but none of the comparisons, a comparison of the wrong type, or no "Version".
    EXPECT_FALSE(
        VersionTester::from_dictionary(plist("<dict><key>Version</key><string>1.0</string></dict>")));
    EXPECT_FALSE(VersionTester::from_dictionary(plist("<dict><key>Version</key><string>1.0</string>"
                                                      "<key>Equals</key><string>YES</string></dict>")));
    EXPECT_FALSE(VersionTester::from_dictionary(plist("<dict><key>Version</key><real>1.0</real>"
                                                      "<key>Equals</key><true/></dict>")));
    // A value that is not a dictionary is rejected outright.
    EXPECT_FALSE(VersionTester::from_dictionary(cf::Value::string("1.0")));
}

} // namespace
} // namespace corvane::updater
