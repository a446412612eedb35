/*
 * Collects small, independent tests for separate helpers, each building its own inputs. The
 * helpers are one-shot completions bound to a weakly held target, printf-like formatting that
 * fills only the conversions it knows, and the old text form of property-list values. The rest are
 * MD5 digests of files, fresh private temporary folders and window centring.
 */
#include "cvg/completion.h"
#include "cvg/describe.h"
#include "cvg/localized_format.h"
#include "cvg/md5.h"
#include "cvg/private_folder.h"
#include "cvg/window_geometry.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvane::cvg {
namespace {

using corvane::test::ScopedEnv;
using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::ElementsAre;

// Receiver that records each (status, object) pair it is called with.
struct Target {
    std::vector<std::pair<int32_t, std::string>> calls;
    void done(int32_t status, std::string object) { calls.emplace_back(status, std::move(object)); }
};

TEST(Completion, CalledAtMostOnceAndNotAfterItsTargetIsGone) {
    auto target = std::make_shared<Target>();
    // Holds the target through a weak_ptr, so the completion does not keep it alive.
    auto completion = Completion<std::string>::to(std::weak_ptr<Target>(target), &Target::done);
    EXPECT_FALSE(completion.empty());
    completion.dispatch(-10001, "first");
    // The first dispatch used the completion up, so this one is dropped.
    completion.dispatch(1, "second");
    EXPECT_THAT(target->calls, ElementsAre(std::pair<int32_t, std::string>(-10001, "first")));
    EXPECT_TRUE(completion.empty());

    // A target that lacks the method is the empty completion; a target that is gone is the same.
    Completion<std::string>().dispatch(1, "nobody");
    auto gone = std::make_shared<Target>();
    auto orphan = Completion<std::string>::to(std::weak_ptr<Target>(gone), &Target::done);
    gone.reset();
    orphan.dispatch(1, "nobody");

    // A dispatch from inside the call does nothing.
    int calls = 0;
    Completion<std::string> reentrant;
    // The lambda captures reentrant by reference and dispatches again from inside its own call.
    // calls staying at 1 shows the inner dispatch is ignored.
    reentrant = Completion<std::string>([&](int32_t, std::string) {
        ++calls;
        reentrant.dispatch(2, "again");
    });
    reentrant.dispatch(1, "once");
    EXPECT_EQ(calls, 1);
}

TEST(LocalizedFormat, FillsOnlyKnownConversions) {
    struct Case {
        const char* format;
        std::string expected;
    };
    // Supported forms are %d with l or ll, width and zero flags, positional n$ forms, %@ and %%.
    // %s, %n and %x are left as they are. A conversion with no argument left stays as written, and
    // a lone trailing % is kept.
    const Case cases[] = {
        {"%d KB", "12 KB"},
        {"%d.%d MB", "12.3 MB"},
        {"%2$d.%1$d", "3.12"},
        {"%ld of %lld", "12 of 3"},
        {"%03d", "012"},
        {"100%% %d", "100% 12"},
        {"%s %n %x %d", "%s %n %x 12"},
        {"%d %d %d", "12 3 %d"},
        {"trailing %", "trailing %"},
        {"%@", "12"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_localized(c.format, {int64_t{12}, int64_t{3}}), c.expected) << c.format;
    // An argument's text is inserted as is, so its own %d is not expanded.
    EXPECT_EQ(format_localized("Downloading %@...", {std::string_view("a %d b.dmg")}),
              "Downloading a %d b.dmg...");
}

TEST(Describe, ValuesInTheOldTextForm) {
    cf::Value dictionary = cf::Value::dictionary();
    dictionary.as_dictionary()->set("key with space", cf::Value::string(""));
    dictionary.as_dictionary()->set("Data", cf::Value::data({0xDE, 0xAD, 0xBE, 0xEF, 0x01}));
    dictionary.as_dictionary()->set("Empty", cf::Value::array());
    dictionary.as_dictionary()->set("Real", cf::Value::real(1.5));
    dictionary.as_dictionary()->set("Date", cf::Value::date(0));
    dictionary.as_dictionary()->set("Quote", cf::Value::string("say \"hi\"\n"));
    // Keys with spaces and empty strings are quoted, and data prints as hex in groups of four
    // bytes. Date 0 prints as the start of 2001.
    EXPECT_EQ(describe(dictionary), "{\n"
                                    "    \"key with space\" = \"\";\n"
                                    "    Data = <deadbeef 01>;\n"
                                    "    Empty = (\n    );\n"
                                    "    Real = 1.5;\n"
                                    "    Date = 2001-01-01 00:00:00 +0000;\n"
                                    "    Quote = \"say \\\"hi\\\"\\n\";\n"
                                    "}");
    // At the top level, a string is written without quotes and a false boolean as 0.
    EXPECT_EQ(describe(cf::Value::string("as is \"x\"")), "as is \"x\"");
    EXPECT_EQ(describe(cf::Value::boolean(false)), "0");
}

TEST(Md5, DigestsAndChecks) {
    TempDir dir;
    write_text_file(dir / "file.txt", "The quick brown fox jumps over the lazy dog");
    write_text_file(dir / "empty", "");
    auto digest = md5_hex_of_file(dir / "file.txt");
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(*md5_hex_of_file(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex_of_file(dir / "missing").code(), base::kFnfErr);
    // Only regular files are digested: a directory and a FIFO give kParamErr, and a missing path
    // gives kFnfErr.
    EXPECT_EQ(md5_hex_of_file(dir.path()).code(), base::kParamErr);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(md5_hex_of_file(dir / "fifo").code(), base::kParamErr);

    RecordingConsoleLog console;
    Diagnostics diagnostics(console, nullptr, "updater", "");
    diagnostics.set_initial_display_level(kLevelInfo);
    EXPECT_TRUE(check_md5("9e107d9d372bb6826bd81d3542a419d6", dir / "file.txt", diagnostics));
    EXPECT_FALSE(check_md5("9E107D9D372BB6826BD81D3542A419D6", dir / "file.txt", diagnostics));
    EXPECT_FALSE(check_md5("", dir / "file.txt", diagnostics));
    EXPECT_FALSE(check_md5("d41d8cd98f00b204e9800998ecf8427e", dir / "missing", diagnostics));
    std::string file = (dir / "file.txt").string();
    // The comparison is case-sensitive, so the upper-case digest fails. The empty expected digest
    // and the missing file fail without writing a line. That leaves two result lines and one
    // mismatch line.
    EXPECT_THAT(console.lines(),
                ElementsAre("checkMD5:forFile: " + file + " got result 9e107d9d372bb6826bd81d3542a419d6",
                            "checkMD5:forFile: " + file + " got result 9e107d9d372bb6826bd81d3542a419d6",
                            "...did not match expected MD5: 9E107D9D372BB6826BD81D3542A419D6"));
}

TEST(PrivateFolder, FreshAndPrivate) {
    TempDir dir;
    // Points TMPDIR at the test folder for the duration of this test, so the folders are made
    // there.
    ScopedEnv tmpdir("TMPDIR", dir.path().string());
    auto first = make_private_folder("CLU");
    auto second = make_private_folder("CLU");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), dir.path());
    EXPECT_EQ(first->filename().string().rfind("CLU-", 0), 0u);
    struct stat info {};
    // Uses lstat rather than stat, so a link would not pass as a folder. The mode must be exactly
    // owner-only.
    ASSERT_EQ(::lstat(first->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // A prefix that contains a slash is refused, and so is an empty prefix.
    EXPECT_EQ(make_private_folder("a/b").code(), base::kParamErr);
    EXPECT_EQ(make_private_folder("").code(), base::kParamErr);
}

TEST(WindowGeometry, Centring) {
    struct Case {
        ui::Rect visible;
        ui::Rect window;
        ui::Point expected;
    };
    const Case cases[] = {
        {{0, 40, 1000, 700}, {0, 0, 400, 300}, {300, 40 + 420 + 150}},
        // Wider than the screen: kept at the left edge. Taller: the top stays below the frame's top.
        {{100, 0, 300, 500}, {0, 0, 800, 600}, {100, 499}},
    };
    for (const Case& c : cases) {
        const ui::Point top_left = centered_window_top_left(c.visible, c.window);
        EXPECT_DOUBLE_EQ(top_left.x, c.expected.x);
        EXPECT_DOUBLE_EQ(top_left.y, c.expected.y);
    }
}

} // namespace
} // namespace corvane::cvg
