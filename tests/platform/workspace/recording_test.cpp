// The recording backends and the record they write.
#include "platform/workspace/recording_backends.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

namespace corvane::workspace {
namespace {

class RecordingTest : public ::testing::Test {
protected:
    std::string record_text() { return corvane::test::read_text_file(record.file()); }

    corvane::test::TempDir dir;
    // Members are built in declaration order, so dir must stay above record: the record's path is
    // built from dir.
    WorkspaceRecord record{dir / "workspace-record.log"};
};

// Copies the characters of a literal into a byte vector, so expected flavour data and launch data
// can be written as strings, escaped bytes included.
std::vector<uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// One paste stores the text twice: 'utxt' as raw 16-bit units and 'TEXT' as Mac Roman bytes. Each
// put becomes one line of lowercase hex, an empty put becomes "-", and read_record restores every
// line.
TEST_F(RecordingTest, PastedTextIsRecordedInBothFlavours) {
    RecordingClipboard clipboard(record);
    // "é" and "ï" are in Mac Roman (0x8E, 0x95); "☕" is not.
    const std::string text = "Caf\xC3\xA9 \xE2\x98\x95 na\xC3\xAFve";
    const auto unicode = unicode_flavor_data(text);
    ASSERT_TRUE(unicode.ok());
    // Twelve code units, so the 'utxt' data must be 24 bytes; memcmp compares them as they lie in
    // memory, so the flavour holds units in host byte order.
    const std::vector<uint16_t> units = {'C', 'a', 'f', 0xE9, ' ', 0x2615, ' ', 'n', 'a', 0xEF, 'v', 'e'};
    ASSERT_EQ(unicode->size(), units.size() * 2);
    EXPECT_EQ(std::memcmp(unicode->data(), units.data(), unicode->size()), 0);
    // Characters Mac Roman cannot hold become '?': the coffee cup is replaced while the two
    // accented letters keep their one-byte codes.
    EXPECT_EQ(text_flavor_data(text), bytes_of("Caf\x8E ? na\x95ve"));

    ASSERT_EQ(clipboard.clear().code(), 0);
    ASSERT_EQ(clipboard.put_flavor(kScrapFlavorTypeText, text_flavor_data(text)).code(), 0);
    ASSERT_EQ(clipboard.put_flavor(kScrapFlavorTypeUnicode, *unicode).code(), 0);
    // An empty payload is accepted and written as "-", then read back as empty data.
    ASSERT_EQ(clipboard.put_flavor(kScrapFlavorTypeText, {}).code(), 0);

    // Builds the expected 'utxt' field: two lowercase hex digits per byte, and pair has room for
    // those two digits plus the terminator.
    std::string utxt_hex;
    for (const uint8_t byte : *unicode) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        utxt_hex += pair;
    }
    EXPECT_EQ(record_text(), "clipboard clear\n"
                             "clipboard put TEXT 4361668e203f206e61957665\n"
                             "clipboard put utxt " +
                                 utxt_hex +
                                 "\n"
                                 "clipboard put TEXT -\n");
    const auto actions = read_record(record.file());
    ASSERT_TRUE(actions.ok());
    ASSERT_EQ(actions->size(), 4u);
    EXPECT_EQ((*actions)[0].kind, RecordedKind::ClipboardClear);
    EXPECT_EQ((*actions)[2].kind, RecordedKind::ClipboardPut);
    EXPECT_EQ((*actions)[2].code, kScrapFlavorTypeUnicode);
    EXPECT_EQ((*actions)[2].data, *unicode);
    EXPECT_TRUE((*actions)[3].data.empty());

    struct stat info {};
    ASSERT_EQ(stat(record.file().c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared: owner
    // read and write, nothing for others.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Each refused put returns kParamErr with a context naming the reason and writes no line; the
// record file is never even created. The oversized case is kMaxFlavorSize + 2 bytes, which the
// message gives as 1048578.
TEST_F(RecordingTest, TheClipboardRefusesWhatItCannotCarry) {
    RecordingClipboard clipboard(record);
    const std::vector<uint8_t> too_large(kMaxFlavorSize + 2, 'a');
    const struct {
        FourCharCode flavor;
        std::vector<uint8_t> data;
        std::string context;
    } cases[] = {
        {base::fourcc("PICT"), {1, 2}, "the clipboard carries only 'TEXT' and 'utxt', not 'PICT'"},
        {kScrapFlavorTypeUnicode, {0x41, 0, 0x42}, "'utxt' data of 3 bytes"},
        {kScrapFlavorTypeText, too_large, "a clipboard flavour of 1048578 bytes"},
    };
    for (const auto& item : cases) {
        const auto put = clipboard.put_flavor(item.flavor, item.data);
        EXPECT_EQ(put.code(), base::kParamErr);
        EXPECT_EQ(put.error().context(), item.context);
    }
    EXPECT_FALSE(std::filesystem::exists(record.file()));
    // A lone UTF-8 lead byte with no continuation byte cannot become 'utxt' data.
    EXPECT_EQ(unicode_flavor_data("\xC3").code(), base::kParamErr);
}

// A Command-V chord is posted as four events and then a beep. Each key line holds the direction,
// the key number and the character, so Command is recorded as 55 with character 0 and V as 9 with
// 86. The refused key 200 adds no sixth line.
TEST_F(RecordingTest, ThePasteChordAndTheBeepAreRecorded) {
    RecordingKeyPoster keys(record);
    RecordingBeeper beeper(record);
    const struct {
        uint16_t character;
        uint16_t key;
        KeyDirection direction;
    } chord[] = {{0, kVirtualKeyCommand, KeyDirection::Down},
                 {86, kVirtualKeyV, KeyDirection::Down},
                 {86, kVirtualKeyV, KeyDirection::Up},
                 {0, kVirtualKeyCommand, KeyDirection::Up}};
    for (const auto& event : chord)
        ASSERT_EQ(keys.post_keyboard_event(event.character, event.key, event.direction).code(), 0);
    ASSERT_EQ(beeper.sys_beep(30).code(), 0);
    const auto unknown = keys.post_keyboard_event(0, 200, KeyDirection::Down);
    EXPECT_EQ(unknown.code(), base::kParamErr);
    EXPECT_EQ(unknown.error().context(), "unknown virtual key 200");

    EXPECT_EQ(record_text(), "key down 55 0\nkey down 9 86\nkey up 9 86\nkey up 55 0\nbeep 30\n");
    const auto actions = read_record(record.file());
    ASSERT_TRUE(actions.ok());
    ASSERT_EQ(actions->size(), 5u);
    EXPECT_EQ((*actions)[1].kind, RecordedKind::Key);
    // A down event reads back with code 1; number holds the key and character_code holds the
    // character.
    EXPECT_EQ((*actions)[1].code, 1u);
    EXPECT_EQ((*actions)[1].number, 9);
    EXPECT_EQ((*actions)[1].character_code, 86);
    EXPECT_EQ((*actions)[4].kind, RecordedKind::Beep);
    EXPECT_EQ((*actions)[4].number, 30);
}

// Launch fields are space-separated, so a space is written as \x20, a backslash is doubled, an
// empty argument becomes a bare "\x" and non-ASCII bytes become lowercase \xNN. Reading the record
// restores the original strings.
TEST_F(RecordingTest, LaunchesAreEscapedAndReadBack) {
    RecordingLauncher launcher(record);
    // The file name holds both a backslash and a space, so a single path exercises both escapes.
    const auto file = dir / "a\\b c.txt";
    corvane::test::write_text_file(file, "");
    ASSERT_EQ(launcher.open_url("http://example.test/a?b=c d").code(), 0);
    ASSERT_EQ(launcher.open_file(file).code(), 0);
    ASSERT_EQ(launcher.launch_application("/bin/true", {"", "caf\xC3\xA9"}).code(), 0);
    EXPECT_EQ(record_text(), "launch url http://example.test/a?b=c\\x20d\n"
                             "launch file " +
                                 (dir.path() / "a\\\\b\\x20c.txt").string() +
                                 "\n"
                                 "launch application /bin/true \\x caf\\xc3\\xa9\n");
    const auto actions = read_record(record.file());
    ASSERT_TRUE(actions.ok());
    ASSERT_EQ(actions->size(), 3u);
    EXPECT_EQ((*actions)[0].data, bytes_of("http://example.test/a?b=c d"));
    EXPECT_EQ((*actions)[1].data, bytes_of(file.string()));
    EXPECT_EQ((*actions)[2].launch_kind, "application");
    EXPECT_EQ((*actions)[2].arguments, (std::vector<std::string>{"", "caf\xC3\xA9"}));
}

TEST_F(RecordingTest, ARecordThatIsNotOursIsRefused) {
    const struct {
        std::string text;
        std::string context;
    } cases[] = {
        {"beep 30\nbeep\n", "workspace record line 2 is not understood: beep"},
        {"clipboard put TEXT 4g\n", "workspace record line 1 is not understood: clipboard put TEXT 4g"},
        {"clipboard put TEXT 414\n", "workspace record line 1 is not understood: clipboard put TEXT 414"},
        {"clipboard put TEX 41\n", "workspace record line 1 is not understood: clipboard put TEX 41"},
        {"key sideways 9 86\n", "workspace record line 1 is not understood: key sideways 9 86"},
        {"key down 70000 0\n", "workspace record line 1 is not understood: key down 70000 0"},
        {"launch url a\\q\n", "workspace record line 1 is not understood: launch url a\\q"},
        {"launch url a\\x4\n", "workspace record line 1 is not understood: launch url a\\x4"},
        {"launch url a b\n", "workspace record line 1 is not understood: launch url a b"},
        {"\n", "workspace record line 1 is not understood: "},
    };
    for (const auto& item : cases) {
        const auto parsed = parse_record(item.text);
        // The context is read only when the parse failed, since an ok result carries no error.
        EXPECT_EQ(parsed.code(), base::kParamErr) << item.text;
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error().context(), item.context);
        }
    }
    // A flavour written as 0x and eight hex digits parses to that code. The last line lacks a
    // trailing newline and holds a negative beep, and it is still accepted.
    const auto flavored = parse_record("clipboard put 0x00010203 ff\nbeep -1");
    ASSERT_TRUE(flavored.ok());
    EXPECT_EQ((*flavored)[0].code, 0x00010203u);
    EXPECT_EQ(record_flavor(0x00010203), "0x00010203");
}

// The record path is made a symbolic link to a file that does not exist. Writing through it fails
// with kIoErr, and the link's target is not created.
TEST_F(RecordingTest, TheRecordIsNeverFollowedThroughALink) {
    const auto elsewhere = dir / "elsewhere.log";
    std::filesystem::create_symlink(elsewhere, record.file());
    RecordingBeeper beeper(record);
    EXPECT_EQ(beeper.sys_beep(30).code(), base::kIoErr);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

} // namespace
} // namespace corvane::workspace
