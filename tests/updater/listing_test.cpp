/*
 * Tests the one-line FTP listing parsers and the directory reader built on them. Each line goes to
 * both parse_unix_entry and parse_windows_entry, and must be accepted by the parser of its form
 * and refused by the other. Refusals report into a Diagnostics, and the test compares its recorded
 * messages word for word. DirectoryInfo::from_listing takes raw bytes and keeps only accepted file
 * entries. It then logs a header and one numbered line per entry, with sizes formatted from the
 * strings table it is given.
 */
#include "updater/directory_info.h"
#include "updater/listing_line.h"
#include "updater_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordedDiagnostics;

// Which parser should accept a line; Neither means both must refuse it.
enum class Form { Unix, Windows, Neither };

TEST(ListingLine, BothForms) {
    // One listing line with the entry it should yield; the last three fields are checked only when
    // the line is accepted.
    struct Case {
        const char* line;
        Form form;
        const char* name;
        int64_t size;
        bool directory;
    };
    // Accepted Unix lines show that a trailing \r is dropped, a tab can separate fields, a year
    // can stand in for the time, blanks inside and after the name stay, and a size above 2^32
    // survives in int64_t. Windows lines show that <DIR> marks a folder of size 0. Both parsers
    // refuse a link, a total line, an empty line, a suffixed, missing-group or 20-digit size, a
    // missing or control-character name, and <DIR> with no name or spelled <DIRECTORY>.
    const Case cases[] = {
        {"-rw-r--r--   1 owner  group  1234567 Mar  3 12:00 Update 1.2.dmg", Form::Unix, "Update 1.2.dmg",
         1234567, false},
        {"-rw-r--r--   1 owner  group  1234567 Mar  3 12:00 Update.dmg\r", Form::Unix, "Update.dmg", 1234567,
         false},
        {"-rw-r--r--\t1 owner group 5 Mar 3 2006   two  blanks  ", Form::Unix, "two  blanks  ", 5, false},
        {"drwxr-xr-x   2 owner  group     4096 Mar  3 12:00 Old", Form::Unix, "Old", 4096, true},
        {"-rw-r--r-- 1 o g 6442450944 Jan 1 2020 big.dmg", Form::Unix, "big.dmg", 6442450944, false},
        {"03-03-06  12:00PM       <DIR>          Old", Form::Windows, "Old", 0, true},
        {"03-03-06  12:00PM            1234567 Update 1.2.dmg\r", Form::Windows, "Update 1.2.dmg", 1234567,
         false},
        {"12-31-99  11:59PM  0 empty.txt", Form::Windows, "empty.txt", 0, false},
        // Lines of neither form.
        {"lrwxrwxrwx   1 owner  group       10 Mar  3 12:00 link -> Update.dmg", Form::Neither, "", 0, false},
        {"total 24", Form::Neither, "", 0, false},
        {"", Form::Neither, "", 0, false},
        {"-rw-r--r-- 1 owner group 12k Mar 3 12:00 sized.dmg", Form::Neither, "", 0, false},
        {"-rw-r--r-- 1 owner 1234 Mar 3 12:00 nogroup.dmg", Form::Neither, "", 0, false},
        {"-rw-r--r-- 1 owner group 99999999999999999999 Mar 3 12:00 huge.dmg", Form::Neither, "", 0, false},
        {"-rw-r--r-- 1 owner group 5 Mar 3 12:00\r", Form::Neither, "", 0, false},
        {"-rw-r--r-- 1 owner group 5 Mar 3 12:00 \x01name", Form::Neither, "", 0, false},
        {"03-03-06  12:00PM  <DIR>", Form::Neither, "", 0, false},
        {"03-03-06  12:00PM  <DIRECTORY> x", Form::Neither, "", 0, false},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case keeps messages from piling up; this test checks results, not
        // messages.
        RecordedDiagnostics recorded;
        auto unix_entry = parse_unix_entry(c.line, recorded.diagnostics);
        auto windows_entry = parse_windows_entry(c.line, recorded.diagnostics);
        // Both parsers run on every line, so each case also proves the other form's parser refuses
        // it.
        EXPECT_EQ(unix_entry.has_value(), c.form == Form::Unix) << c.line;
        EXPECT_EQ(windows_entry.has_value(), c.form == Form::Windows) << c.line;
        // Picks the result of the parser that should have matched; for Neither it is never read.
        const auto& entry = c.form == Form::Unix ? unix_entry : windows_entry;
        // Skips field checks when the expected parser refused, since the has_value check above has
        // already failed and dereferencing an empty optional would crash.
        if (c.form == Form::Neither || !entry)
            continue;
        EXPECT_EQ(entry->filename, c.name) << c.line;
        EXPECT_EQ(entry->filesize, c.size) << c.line;
        EXPECT_EQ(entry->is_directory, c.directory) << c.line;
    }
}

TEST(ListingLine, FailureMessages) {
    RecordedDiagnostics recorded;
    // Lines that are not file entries fail quietly, so nothing is recorded yet.
    EXPECT_FALSE(parse_unix_entry("total 24", recorded.diagnostics));
    EXPECT_FALSE(parse_unix_entry("lrwxrwxrwx 1 o g 3 Mar 3 12:00 a -> b", recorded.diagnostics));
    EXPECT_THAT(recorded.take(), IsEmpty()); // other kinds of line pass silently
    // The three malformed Unix lines and the Windows parse of "total 24" must, in this order,
    // produce the four messages expected below.
    EXPECT_FALSE(parse_unix_entry("-rw-r--r-- 1 o g size Mar 3 12:00 a", recorded.diagnostics));
    EXPECT_FALSE(parse_unix_entry("-rw-r--r-- 1 o g 5 Mar 3 12:00 \r", recorded.diagnostics));
    EXPECT_FALSE(parse_unix_entry("-rw-r--r-- 1 o g 5 Mar 3 12:00 \x02", recorded.diagnostics));
    EXPECT_FALSE(parse_windows_entry("total 24", recorded.diagnostics));
    EXPECT_THAT(recorded.take(),
                ElementsAre("Couldn't scan UNIX filesize on line: -rw-r--r-- 1 o g size Mar 3 12:00 a",
                            "Couldn't scan filename on line: -rw-r--r-- 1 o g 5 Mar 3 12:00 \r",
                            ">>> Filename not obtained or zero length",
                            "Couldn't scan Windows filesize on line: total 24"));
}

// Copies the characters as unsigned bytes, the raw form from_listing and StringsTable::parse take.
std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(DirectoryInfo, ReadsAListingAndLogsIt) {
    RecordedDiagnostics recorded;
    // The three size texts the entry log uses: below one kilobyte, whole kilobytes, and megabytes
    // with one decimal digit.
    auto texts = cf::StringsTable::parse(bytes("keySizeUnderOneKilo = \"< 1 KB\"; keySizeInKilo = \"%d KB\"; "
                                               "keySizeInMegs = \"%d.%d MB\";"),
                                         "texts");
    ASSERT_TRUE(texts.ok());
    auto raw = bytes("total 3\r\n"
                     "drwxr-xr-x   2 owner  group     4096 Mar  3 12:00 sub\r\n"
                     "-rw-r--r--   1 owner  group 12345678 Mar  3 12:00 Update 1.2.dmg\r\n"
                     "-rw-r--r--   1 owner  group      999 Mar  3  2006 Read Me.rtf\r\n"
                     "-rw-r--r--   1 owner  group        1 Mar  3 12:00 ..\r\n"
                     "03-03-06  12:00PM             1999 win.txt\r\n");
    // Six lines go in: "total 3" fails, "sub" is a folder, ".." is refused, which leaves three
    // files in listing order.
    DirectoryInfo info = DirectoryInfo::from_listing("/updates", raw, recorded.diagnostics, &*texts);
    EXPECT_EQ(info.directory_name(), "/updates");
    ASSERT_EQ(info.entries().size(), 3u);
    ASSERT_NE(info.file_entry("Update 1.2.dmg"), nullptr);
    EXPECT_EQ(info.file_entry("Update 1.2.dmg")->filesize, 12345678);
    EXPECT_EQ(info.file_entry("win.txt")->filesize, 1999);
    EXPECT_EQ(info.file_entry("sub"), nullptr); // folders are not kept
    // The lookup is case-sensitive; only the exact name finds the entry.
    EXPECT_EQ(info.file_entry("update 1.2.dmg"), nullptr);
    // Parse failures are logged before the header. Sizes are divided by 1000 and truncated:
    // 12345678 gives 12 and tenth digit 3, so "12.3 MB"; 999 is "< 1 KB"; 1999 is "1 KB", not 2.
    EXPECT_THAT(
        recorded.take(),
        ElementsAre("Couldn't scan Windows filesize on line: total 3\r",
                    "Refused file name on line: -rw-r--r--   1 owner  group        1 Mar  3 12:00 ..\r",
                    "Directory Info For Directory: /updates", "0: Update 1.2.dmg (12.3 MB)",
                    "1: Read Me.rtf (< 1 KB)", "2: win.txt (1 KB)"));
}

TEST(DirectoryInfo, EmptyAndUnreadableListings) {
    RecordedDiagnostics recorded;
    // Empty input logs the allocation or raw-data message, yet still logs the header and "Empty
    // Folder"; null texts are enough when no entry has to be formatted.
    EXPECT_THAT(DirectoryInfo::from_listing("/", {}, recorded.diagnostics, nullptr).entries(), IsEmpty());
    // These bytes fail conversion to text, so the whole listing is dropped with "Unable to convert
    // to string".
    auto latin1 = bytes("-rw-r--r-- 1 o g 5 Mar 3 12:00 caf\xE9\n");
    EXPECT_THAT(DirectoryInfo::from_listing("/a", latin1, recorded.diagnostics, nullptr).entries(),
                IsEmpty());
    // A listing of only folders parses, but folders are not kept, so only the header and "Empty
    // Folder" follow.
    auto only_folders = bytes("drwxr-xr-x 2 o g 4096 Mar 3 12:00 sub");
    EXPECT_THAT(DirectoryInfo::from_listing("/b", only_folders, recorded.diagnostics, nullptr).entries(),
                IsEmpty());
    EXPECT_THAT(recorded.take(),
                ElementsAre("Unable to allocate entries array, or missing raw data",
                            "Directory Info For Directory: /", "Empty Folder", "Unable to convert to string",
                            "Directory Info For Directory: /a", "Empty Folder",
                            "Directory Info For Directory: /b", "Empty Folder"));
}

} // namespace
} // namespace corvane::updater
