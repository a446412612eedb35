/*
 * Covers the diagnostics log: filtering by level word, line splitting, number and time formatting,
 * when a file is created, append versus truncation, refusal of links and of files owned by other
 * users, and how preference values of the wrong type are handled. The fixture gives each test a
 * temporary folder and a log whose clock returns one fixed time. configure writes "Displevel"
 * inside an isolated PrivateRoot and has the log read it back. contents() closes the log before
 * reading, so everything written is on disk.
 */
#include "agent_services/diaglog/diag_log.h"
#include "agent_services/diaglog/internal/diag_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::agent_services {
namespace {

using corvane::test::CapturedStderr;
using corvane::test::PrivateRoot;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;

// 2026-12-16 06:09:25.000042 UTC
constexpr timespec kFixedTime{1797401365, 42000};

// The clock never changes, so timestamps and dates in the output are deterministic.
WallClock fixed_clock() {
    return [] { return std::optional<timespec>(kFixedTime); };
}

class DiagLogFile : public ::testing::Test {
protected:
    DiagLog log{fixed_clock()};
    TempDir dir;
    // Declared after dir, so dir is already built when this path is formed.
    std::filesystem::path file = dir / "diags.txt";

    // The window info is set before the preferences are read, so the file name and append flag are
    // in place when the level is applied.
    void configure(uint32_t level_word, bool append = false) {
        DiagWindowInfo info;
        info.file_name = file.string();
        info.append = append;
        log.cc_diag_set_window_info(info);
        PrivateRoot root;
        cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
        preferences.set_value("Displevel", cf::Value::integer(level_word), "test.diags",
                              cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
        ASSERT_TRUE(
            preferences.synchronize("test.diags", cf::UserScope::CurrentUser, cf::HostScope::CurrentHost));
        log.cc_diag_read_info(preferences, "test.diags");
    }

    // Closing first makes sure everything written is on disk before the file is read.
    std::string contents() {
        log.close_diagnostic_window();
        return read_text_file(file);
    }
};

// The high 16 bits of the level word select categories and the low 16 bits set the highest detail
// that passes. A message must share a category and must not exceed that detail.
TEST(DiagFilter, CategoryMustMeetAndDetailMustNotExceed) {
    struct Case {
        uint32_t configured;
        uint32_t message;
        bool passes;
    };
    const Case cases[] = {
        {0x00010000, kDiagProgress, false}, // detail 0xFFFF above 0
        {0x0001FFFF, kDiagProgress, true},
        {0x0043FFFF, kDiagHeader, true},
        {0x0043FFFF, kDiagFormatted, true},
        {0x0043FFFF, kDiagProgress, true},
        {0x00405FFF, kDiagFormatted, false},
        {0x00020000, kDiagProgress, false},
        // The default configuration passes none of the system's messages but the legacy values, whose
        // level word names every category with detail 0.
        {0x80000000, kDiagHeader, false},
        {0x80000000, kDiagProgress, false},
        {0x80000000, kDiagFormatted, false},
        {0x80000000, kDiagLegacyValues, true},
    };
    // Each case gets a fresh PrivateRoot and a fresh DiagLog, so no setting carries over between
    // cases.
    for (const auto& c : cases) {
        PrivateRoot root;
        cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
        preferences.set_value("Displevel", cf::Value::integer(c.configured), "d", cf::UserScope::CurrentUser,
                              cf::HostScope::CurrentHost);
        DiagLog log;
        log.cc_diag_read_info(preferences, "d");
        EXPECT_EQ(log.passes(c.message), c.passes) << std::hex << c.configured << " " << c.message;
    }
}

// Two newlines in a row count as one break, while a third one yields an empty line. "\r\n" and a
// lone "\r" are each one break, and a trailing break adds no empty line. Lines are cut every 1024
// characters: 2500 = 1024 + 1024 + 452.
TEST(DiagLines, SplittingRules) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\n\nb", {"a", "b"}},
        {"a\n\n\nb", {"a", "", "b"}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\n", {"a"}},
        {"", {}},
        {std::string(1024, 'x') + "\n", {std::string(1024, 'x')}},
        {std::string(2500, 'y'), {std::string(1024, 'y'), std::string(1024, 'y'), std::string(452, 'y')}},
    };
    for (const auto& c : cases) {
        auto lines = internal::split_diag_lines(c.text);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text.substr(0, 20);
    }
}

// Digits above 9 are uppercase (35 in base 36 is "Z"), and a base outside the usable range falls
// back to decimal.
TEST(DiagText, NumbersAndTimes) {
    EXPECT_EQ(internal::format_unsigned(0, 16), "0");
    EXPECT_EQ(internal::format_unsigned(0xFFFFFFFF, 16), "FFFFFFFF");
    EXPECT_EQ(internal::format_unsigned(35, 36), "Z");
    EXPECT_EQ(internal::format_unsigned(12, 99), "12") << "an unusable base writes decimal";
    EXPECT_EQ(internal::format_signed(-42, 16), "-2A");
    EXPECT_EQ(internal::format_signed(INT32_MIN, 10), "-2147483648");

    // The first argument is zero-padded to three digits, and the fraction is nanoseconds divided
    // by 1000 with no padding: 42000 ns prints as ".42" and 52813000 ns as ".52813".
    EXPECT_EQ(format_timestamp(7, timespec{9 * 3600 + 5 * 60 + 3, 42000}), "(007) 09:05:03.42");
    EXPECT_EQ(format_timestamp(501, timespec{14 * 3600 + 3 * 60 + 7, 52813000}), "(501) 14:03:07.52813");

    // TZ is set and tzset called so that the local date formatting is fixed.
    corvane::test::ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_EQ(internal::format_date_time(kFixedTime), "12/16/26 -- 06:09:25");
}

// Without "Displevel" the default level lets nothing pass but legacy values, so even with append
// set, neither diag_line nor diag_printf creates the file.
TEST(DiagLog, WithoutPreferencesNoFileIsCreated) {
    TempDir dir;
    PrivateRoot root;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    DiagLog log;
    DiagWindowInfo info;
    info.file_name = (dir / "never.txt").string();
    info.append = true;
    log.cc_diag_set_window_info(info);
    log.cc_diag_read_info(preferences, "com.corvane.trackdeck.background.diags");
    for (uint32_t level : {kDiagHeader, kDiagProgress, kDiagFormatted})
        log.diag_line("text", level);
    log.diag_printf("%d", 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.txt"));
}

TEST_F(DiagLogFile, MessagesAreAssembledAndEndWithCrLf) {
    // 0xFFFFFFFF passes every message. Absent parts of diag_3line are skipped, and a call with all
    // three absent writes no line. A trailing "\n" in printf becomes "\r\n", not an extra line.
    configure(0xFFFFFFFF);
    log.diag_line("one", kDiagProgress);
    log.diag_3line("a", std::nullopt, "c", kDiagProgress);
    log.diag_3line(std::nullopt, std::nullopt, std::nullopt, kDiagProgress);
    log.diag_value_unsigned("v=", 255, 16, " h", kDiagProgress);
    log.diag_value_signed(std::nullopt, -5, 10, std::nullopt, kDiagProgress);
    corvane::test::ScopedEnv tz("TZ", "UTC");
    tzset();
    log.diag_timestamp(kDiagHeader);
    log.diag_printf("%s:%d\n", "x", 3);
    EXPECT_EQ(contents(), "one\r\nac\r\nv=FF h\r\n-5\r\n12/16/26 -- 06:09:25\r\nx:3\r\n");
}

TEST_F(DiagLogFile, PrintfIsCutTo511Characters) {
    // 0x0040FFFF selects the category used by printf messages. The 700 characters are cut to 511
    // before the CRLF.
    configure(0x0040FFFF);
    log.diag_printf("%s", std::string(700, 'p').c_str());
    EXPECT_EQ(contents(), std::string(511, 'p') + "\r\n");
}

TEST_F(DiagLogFile, AppendKeepsOldLinesAndOverwriteTruncates) {
    write_text_file(file, "old line that is long\r\n");
    configure(0x0001FFFF, /*append=*/true);
    log.diag_line("new", kDiagProgress);
    EXPECT_EQ(contents(), "old line that is long\r\nnew\r\n");

    // A second log without append truncates the existing file. close_diagnostic_window returns 0
    // both times, the second time with no file open.
    DiagLog fresh{fixed_clock()};
    DiagWindowInfo info;
    info.file_name = file.string();
    fresh.cc_diag_set_window_info(info);
    PrivateRoot root;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    preferences.set_value("Displevel", cf::Value::integer(0x0001FFFF), "d", cf::UserScope::CurrentUser,
                          cf::HostScope::CurrentHost);
    fresh.cc_diag_read_info(preferences, "d");
    fresh.diag_line("x", kDiagProgress);
    EXPECT_EQ(fresh.close_diagnostic_window(), 0);
    EXPECT_EQ(read_text_file(file), "x\r\n");
    EXPECT_EQ(fresh.close_diagnostic_window(), 0) << "nothing open";
}

// Two writes produce only one stderr line, the link's target keeps its text, and no file stays
// open.
TEST_F(DiagLogFile, LinkIsRefusedOnceAndItsTargetUntouched) {
    auto target = dir / "target.txt";
    write_text_file(target, "precious");
    std::filesystem::create_symlink(target, file);
    configure(0x0001FFFF);
    CapturedStderr captured;
    log.diag_line("a", kDiagProgress);
    log.diag_line("b", kDiagProgress);
    std::string errors = captured.finish();
    EXPECT_EQ(errors, "Diagnostics: " + file.string() + " is a link; diagnostics are not written to it\n");
    EXPECT_EQ(read_text_file(target), "precious");
    EXPECT_FALSE(log.file_open());
}

// Only root can hand the file to another owner, so the test is skipped for any other user.
TEST_F(DiagLogFile, FileOfAnotherUserIsRefusedAndNotTruncated) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a file owned by another user";
    write_text_file(file, "someone else's");
    ASSERT_EQ(chown(file.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    configure(0x0001FFFF);
    CapturedStderr captured;
    log.diag_line("a", kDiagProgress);
    EXPECT_NE(captured.finish().find("is not a regular file of this user"), std::string::npos);
    EXPECT_EQ(read_text_file(file), "someone else's");
}

// Values of the wrong type are ignored. "Displevel" as a string leaves the defaults (mask 0x8000,
// detail 0), integer "Append" leaves false, and real "MaxLines" leaves 500. The integer "Width"
// and boolean "ShowWindow" are taken as given, and the title is cut to 255 characters.
TEST(DiagLog, PreferenceKeysOfOtherTypesLeaveFieldsUnchanged) {
    PrivateRoot root;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    auto set = [&](const char* key, cf::Value value) {
        preferences.set_value(key, std::move(value), "d", cf::UserScope::CurrentUser,
                              cf::HostScope::CurrentHost);
    };
    set("Displevel", cf::Value::string("0x43FFFF"));
    set("Append", cf::Value::integer(1));
    set("Title", cf::Value::string(std::string(300, 'T')));
    set("Width", cf::Value::integer(640));
    set("MaxLines", cf::Value::real(2.5));
    set("ShowWindow", cf::Value::boolean(true));
    DiagLog log;
    log.cc_diag_read_info(preferences, "d");
    EXPECT_EQ(log.config().category_mask, 0x8000);
    EXPECT_EQ(log.config().detail_level, 0);
    EXPECT_FALSE(log.config().append);
    EXPECT_EQ(log.config().window_title, std::string(255, 'T'));
    EXPECT_EQ(log.config().width, 640);
    EXPECT_EQ(log.config().max_lines, 500);
    EXPECT_TRUE(log.config().show_window);

    set("Displevel", cf::Value::integer(0xFFFF0000));
    log.cc_diag_read_info(preferences, "d");
    EXPECT_EQ(log.config().category_mask, 0xFFFF);
    EXPECT_EQ(log.config().detail_level, 0);
}

} // namespace
} // namespace corvane::agent_services
