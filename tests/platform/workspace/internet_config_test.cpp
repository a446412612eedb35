// The Internet Config stand-in: the home-page setting as a length-prefixed string, and URL launching.
#include "platform/workspace/internet_config.h"
#include "platform/workspace/recording_backends.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::workspace {
namespace {

// The creator code that config.start gives the instance in the first test.
constexpr auto kCreator = base::fourcc("CMTE");

class InternetConfigTest : public ::testing::Test {
protected:
    // What the user (another program) sets, written to the file as it would be.
    void user_sets(const std::string& key, cf::Value value) {
        cf::Preferences other(cf::PreferenceLocations::for_current_user());
        other.set_value(key, std::move(value), kInternetConfigDomain, cf::UserScope::CurrentUser,
                        cf::HostScope::AnyHost);
        ASSERT_TRUE(
            other.synchronize(kInternetConfigDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
    }

    // The file in which RecordingLauncher records each launch.
    std::string launched() { return corvane::test::read_text_file(record.file()); }

    // Later members are built from earlier ones: record from root's path, launcher from record,
    // and config from preferences and launcher. This declaration order must be kept.
    corvane::test::PrivateRoot root;
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    WorkspaceRecord record{root.path() / "record.log"};
    RecordingLauncher launcher{record};
    InternetConfig config{preferences, launcher};
};

// A length byte followed by the text, so "ab" becomes {2, 'a', 'b'}. The char cast keeps the
// length to one byte, so the tests pass at most 255 bytes.
std::vector<uint8_t> pascal(const std::string& text) {
    const std::string bytes = static_cast<char>(text.size()) + text;
    return {bytes.begin(), bytes.end()};
}

TEST_F(InternetConfigTest, TheHomePageIsALengthPrefixedString) {
    ICInstance instance = config.start(kCreator);
    EXPECT_EQ(instance.creator(), kCreator);
    ASSERT_EQ(instance.begin_read().code(), 0);
    // Nothing is set yet, so the key is not found.
    EXPECT_EQ(instance.get_pref(kICWebHomePageKey, 512).code(), kICPrefNotFoundErr);
    ASSERT_EQ(instance.end().code(), 0);

    // Set after the first read: a new access sees it.
    user_sets("WWWHomePage", cf::Value::string("http://home.test/caf\xC3\xA9"));
    ASSERT_EQ(instance.begin_read().code(), 0);
    const auto page = instance.get_pref(kICWebHomePageKey, 512);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(*page, pascal("http://home.test/caf\xC3\xA9"));
    EXPECT_EQ(instance.get_pref(kICWebHomePageKey, 22).code(), kICTruncatedErr);
    EXPECT_EQ(instance.get_pref(kICWebHomePageKey, 23).code(), 0);
    EXPECT_EQ(instance.end().code(), 0);
}

// A non-string value, or a string over 255 bytes that would not fit the length byte, is refused
// with kICPrefDataErr. A string of exactly 255 bytes and an empty string are accepted.
TEST_F(InternetConfigTest, ASettingThatIsNoShortStringIsRefused) {
    const struct {
        cf::Value value;
        int32_t code;
        std::string context;
    } cases[] = {
        {cf::Value::integer(7), kICPrefDataErr, "the Internet setting \"WWWHomePage\" is not a string"},
        {cf::Value::string(std::string(256, 'a')), kICPrefDataErr,
         "the Internet setting \"WWWHomePage\" is longer than 255 bytes"},
        {cf::Value::string(std::string(255, 'a')), 0, ""},
        {cf::Value::string(""), 0, ""},
    };
    for (const auto& item : cases) {
        user_sets("WWWHomePage", item.value);
        ICInstance instance = config.start(kCreator);
        ASSERT_EQ(instance.begin_read().code(), 0);
        const auto page = instance.get_pref(kICWebHomePageKey, 512);
        EXPECT_EQ(page.code(), item.code) << item.context;
        if (!page.ok()) {
            EXPECT_EQ(page.error().context(), item.context);
        }
    }
}

// An end without a begin_read, and a second begin_read, both give kParamErr. A moved-from instance
// reports itself stopped. After stop, every call gives kParamErr and nothing is launched, so the
// record file is never created.
TEST_F(InternetConfigTest, AccessesPairAndAStoppedInstanceDoesNothing) {
    ICInstance instance = config.start(kCreator);
    EXPECT_EQ(instance.end().code(), base::kParamErr);
    ASSERT_EQ(instance.begin_read().code(), 0);
    EXPECT_EQ(instance.begin_read().code(), base::kParamErr);
    ICInstance moved = std::move(instance);
    EXPECT_TRUE(instance.stopped());
    EXPECT_EQ(moved.end().code(), 0);
    moved.stop();
    const auto url = pascal("http://x.test/");
    EXPECT_EQ(moved.begin_read().code(), base::kParamErr);
    EXPECT_EQ(moved.get_pref(kICWebHomePageKey, 512).code(), base::kParamErr);
    EXPECT_EQ(moved.launch_url("", url, 1, url.size()).code(), base::kParamErr);
    EXPECT_FALSE(std::filesystem::exists(record.file()));
}

// start and end select the half-open range [start, end) of data. The selection from 4 to the end
// is launched whole, with its space recorded as \x20. "http:" alone is still launched. Text that
// does not begin with a scheme, an empty range, start past end, or end past the data are refused.
TEST_F(InternetConfigTest, LaunchingOpensTheSelectedUrl) {
    const std::string text = "see http://example.test/a?b=c d";
    const std::vector<uint8_t> data(text.begin(), text.end());
    const struct {
        std::string hint;
        std::size_t start;
        std::size_t end;
        int32_t code;
        std::string launched;
    } cases[] = {
        {"", 4, data.size(), 0, "launch url http://example.test/a?b=c\\x20d\n"},
        {"", 4, 9, 0, "launch url http:\n"},
        {"", 0, data.size(), kICNoURLErr, ""},
        {"", 4, 4, kICNoURLErr, ""},
        {"", 5, 4, base::kParamErr, ""},
        {"", 4, data.size() + 1, base::kParamErr, ""},
        {"mailto", 0, 3, 0, "launch url mailto:see\n"},
        {"-x", 0, 3, kICNoURLErr, ""},
    };
    for (const auto& item : cases) {
        // The record file is removed before each case, so only this case's launch is seen.
        std::filesystem::remove(record.file());
        ICInstance instance = config.start(base::fourcc("CTms"));
        EXPECT_EQ(instance.launch_url(item.hint, data, item.start, item.end).code(), item.code)
            << item.start << ".." << item.end;
        EXPECT_EQ(std::filesystem::exists(record.file()) ? launched() : "", item.launched);
    }
}

} // namespace
} // namespace corvane::workspace
