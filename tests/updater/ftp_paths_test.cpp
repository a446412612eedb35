/*
 * Checks the updater's pure helpers by table, with no server or loop: normalizing server paths,
 * choosing a command's folder, splitting a file path into its folder and URL, percent-encoding FTP
 * URLs while checking the host, the guard that keeps relative file paths inside their folder, and
 * the size text in decimal units. Each expectation gives one input and its exact output.
 */
#include "updater/ftp_paths.h"
#include "updater/size_text.h"

#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

TEST(FtpPaths, FoldersAndUrls) {
    EXPECT_EQ(normalize_server_path(""), "/");
    EXPECT_EQ(normalize_server_path("/"), "/");
    EXPECT_EQ(normalize_server_path("updates/"), "/updates");
    // Repeated slashes collapse, "." is dropped, ".." removes "2.0", and the trailing slash goes;
    // ".." above the root stays at "/".
    EXPECT_EQ(normalize_server_path("//pub/./updates//2.0/../1.0/"), "/pub/updates/1.0");
    EXPECT_EQ(normalize_server_path("/../.."), "/");

    // Precedence: the first argument when given, then the second with a leading slash, then the
    // third, each normalized, and "/" when all are empty.
    EXPECT_EQ(command_folder("", "", ""), "/");
    EXPECT_EQ(command_folder("", "", "/pub/"), "/pub");
    EXPECT_EQ(command_folder("", "cmd", "/pub"), "/cmd");
    EXPECT_EQ(command_folder("/given/", "cmd", "/pub"), "/given");

    EXPECT_EQ(file_folder("/pub", "a.dmg"), "/pub");
    EXPECT_EQ(file_folder("/pub", "sub/deeper/a.dmg"), "/pub/sub/deeper");
    EXPECT_EQ(file_folder("/", "a.dmg"), "/");
    EXPECT_EQ(ftp_path("/pub", "sub/a.dmg"), "/pub/sub/a.dmg");
    // With no file, the folder path keeps its trailing slash.
    EXPECT_EQ(ftp_path("/pub/", std::nullopt), "/pub/");
    EXPECT_EQ(ftp_path("/", std::nullopt), "/");

    EXPECT_EQ(ftp_url("ftp.corvane.com", "/"), "ftp://ftp.corvane.com/");
    EXPECT_EQ(ftp_url("127.0.0.1:2121", "/pub/"), "ftp://127.0.0.1:2121/pub/");
    // Reserved characters are encoded, '%' itself as %25; UTF-8 bytes are encoded one by one in
    // uppercase hex while "~_-." stay; a missing leading slash is added.
    EXPECT_EQ(ftp_url("h", "/pub/Update 1.2#beta?;x=%y&z.dmg"),
              "ftp://h/pub/Update%201.2%23beta%3F%3Bx%3D%25y%26z.dmg");
    EXPECT_EQ(ftp_url("h", "/caf\xC3\xA9/~a_b-c.d"), "ftp://h/caf%C3%A9/~a_b-c.d");
    EXPECT_EQ(ftp_url("h", "pub/a"), "ftp://h/pub/a");
    // An empty host, or one with '@', '/' or a space, gives no URL.
    EXPECT_EQ(ftp_url("", "/"), std::nullopt);
    EXPECT_EQ(ftp_url("user@host", "/"), std::nullopt);
    EXPECT_EQ(ftp_url("host/evil", "/"), std::nullopt);
    EXPECT_EQ(ftp_url("host name", "/"), std::nullopt);
}

TEST(FtpPaths, RelativeFilePathsStayInside) {
    struct Case {
        const char* path;
        bool safe;
    };
    const Case cases[] = {
        {"a.dmg", true},
        {"sub/deeper/a b#c.dmg", true},
        {"..a/b..", true},
        {"", false},
        {"/etc/passwd", false},
        {"../a.dmg", false},
        {"sub/../../a.dmg", false},
        {"sub/./a.dmg", false},
        {"sub//a.dmg", false},
        {"sub/", false},
        {"a\n.dmg", false},
        {"a\x7F.dmg", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
    EXPECT_EQ(last_path_component("sub/deeper/a.dmg"), "a.dmg");
    EXPECT_EQ(last_path_component("a.dmg"), "a.dmg");
}

TEST(SizeText, DecimalUnits) {
    std::string_view text = "keySizeUnderOneKilo = \"less than 1 KB\"; keySizeInKilo = \"%d KB\"; "
                            "keySizeInMegs = \"%d.%d MB\";";
    auto texts =
        cf::StringsTable::parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "texts");
    ASSERT_TRUE(texts.ok());
    struct Case {
        int64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {-5, "less than 1 KB"},  {0, "less than 1 KB"},     {999, "less than 1 KB"}, {1000, "1 KB"},
        {1999, "1 KB"},          {999999, "999 KB"},        {1000000, "1.0 MB"},     {12345678, "12.3 MB"},
        {199999999, "199.9 MB"}, {6442450944, "6442.4 MB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(size_text(c.bytes, &*texts), c.expected) << c.bytes;
    // With no strings table the result is a single space.
    EXPECT_EQ(size_text(12345678, nullptr), " ");
}

} // namespace
} // namespace corvane::updater
