/*
 * Tests StringsTable::parse and read_file, which turn .strings text into a key-to-string table.
 * Failures are reported with a code and a "source:line: reason" message. parse takes raw bytes
 * plus a source name used in messages, while read_file reads a file and uses its path as the
 * source. lookup falls back to the key itself and find returns null for a missing key. The cases
 * cover comments, unquoted tokens, bare keys, duplicates, escapes, UTF-8 and UTF-16 with or
 * without a byte-order mark, and a size limit.
 */
#include "platform/cf/plist_io.h"
#include "platform/cf/strings_table.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::cf {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
    // Views the characters as bytes without copying, so text must outlive the returned span.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

StringsTable parse_ok(std::string_view text) {
    auto table = StringsTable::parse(bytes_of(text), "Test.strings");
    EXPECT_TRUE(table.ok()) << (table.ok() ? "" : table.error().context());
    // A failed parse is reported by the expectation and an empty table is returned, so the calling
    // test can continue.
    return table.ok() ? std::move(*table) : StringsTable{};
}

TEST(StringsTable, ReadsEntriesCommentsAndUnquotedForms) {
    auto table = parse_ok(R"(/* A block comment
   over two lines with "quotes" = "inside"; */
"keyQuoted" = "Quoted value";   // a line comment
keyUnquoted = some.Value_1$:/-x;
"keyBare";
"keyTwice" = "first";
"keyTwice" = "second";
"key with spaces"="tight";
"slashes" = "a // b /* c */";
url = http://example.com/x;
)");
    // The bare keyBare maps to itself, the later of the two keyTwice entries wins, and comment
    // markers inside quotes are kept as text.
    const std::pair<const char*, const char*> expected[] = {
        {"keyQuoted", "Quoted value"},   {"keyUnquoted", "some.Value_1$:/-x"}, {"keyBare", "keyBare"},
        {"keyTwice", "second"},          {"key with spaces", "tight"},         {"slashes", "a // b /* c */"},
        {"url", "http://example.com/x"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(table.lookup(key), value) << key;
    // Duplicate keys count once, so the size equals the number of distinct keys.
    EXPECT_EQ(table.size(), std::size(expected));
    EXPECT_TRUE(parse_ok("").empty());
    EXPECT_TRUE(parse_ok("  /* only a comment */\n// and another").empty());
}

TEST(StringsTable, MissingKeyYieldsTheKeyItself) {
    auto table = parse_ok(R"("keyStringID_228" = "Agent";)");
    EXPECT_EQ(table.lookup("keyStringID_229"), "keyStringID_229");
    EXPECT_EQ(table.find("keyStringID_229"), nullptr);
    ASSERT_NE(table.find("keyStringID_228"), nullptr);
    EXPECT_EQ(*table.find("keyStringID_228"), "Agent");
}

TEST(StringsTable, DecodesEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(a\nb)", "a\nb"},
        {R"(a\tb\rc)", "a\tb\rc"},
        {R"(say \"hi\")", "say \"hi\""},
        {R"(back\\slash)", "back\\slash"},
        {R"(\'single\')", "'single'"},
        {R"(\a\b\f\v)", "\a\b\f\v"},
        {R"(caf\U00e9)", "caf\xC3\xA9"},
        {R"(\u20AC 5)", "\xE2\x82\xAC 5"},
        {R"(\U41\U42)", "AB"},
        {R"(\UD83D\UDE00)", "\xF0\x9F\x98\x80"},
        {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
        {R"(\101\60)", "A0"},
        {R"(\1011)", "A1"},
        {R"(\351)", "\xC3\x98"},     // 0xE9 in the NeXT set is O with stroke
        {R"(\274)", "\xE2\x80\xA6"}, // 0xBC is the ellipsis
        {R"(\q)", "q"},
        {"two\nlines", "two\nlines"},
    };
    for (const auto& [escaped, expected] : cases) {
        // Each case is wrapped as a one-entry table keyed k, so only the value text varies between
        // cases.
        std::string text = std::string("\"k\" = \"") + escaped + "\";";
        EXPECT_EQ(parse_ok(text).lookup("k"), expected) << escaped;
    }
}

TEST(StringsTable, ReadsUtf16WithByteOrderMark) {
    auto table = StringsTable::read_file(test::fixture("strings/utf16le_bom.strings"));
    ASSERT_TRUE(table.ok()) << table.error().context();
    EXPECT_EQ(table->lookup("keyStringList_128_1"), "Batterie faible");
    EXPECT_EQ(table->lookup("key\xC3\x89tat"), "Pr\xC3\xAAt \xE2\x9C\x93");
    EXPECT_EQ(table->lookup("keySmile"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(table->size(), 3u);

    // The same text in the other byte order, without a mark, and as UTF-8 with a mark.
    std::string little = test::read_text_file(test::fixture("strings/utf16le_bom.strings"));
    std::string big = little;
    // Swapping each byte pair turns the little-endian file into big-endian text, byte-order mark
    // included, which the assertion below checks.
    for (size_t i = 0; i + 1 < big.size(); i += 2)
        std::swap(big[i], big[i + 1]);
    ASSERT_EQ(big.substr(0, 2), "\xFE\xFF");
    EXPECT_EQ(parse_ok(big).lookup("keySmile"), "\xF0\x9F\x98\x80");
    // Removing the first two bytes drops the byte-order mark, so the parser must recognise UTF-16
    // without it.
    EXPECT_EQ(parse_ok(little.substr(2)).lookup("keyStringList_128_1"), "Batterie faible");
    EXPECT_EQ(parse_ok("\xEF\xBB\xBF\"k\" = \"\xC3\xA9\";").lookup("k"), "\xC3\xA9");
}

TEST(StringsTable, ErrorsNameTheSourceAndLine) {
    struct Case {
        std::string text;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", kPlistMalformed,
         "Test.strings:2: missing ';' after the value"},
        {"\"a\" = \"1\";\n\"b\" = \"unterminated;\n", kPlistMalformed, "Test.strings:2: unterminated string"},
        {"\n\n/* open comment\n\"a\" = \"1\";", kPlistMalformed, "Test.strings:3: unterminated comment"},
        {"\"a\" \"1\";", kPlistMalformed, "Test.strings:1: expected '=' or ';' after the key"},
        {"\"a\"", kPlistMalformed, "Test.strings:1: missing ';' after the key"},
        {"\"a\" = ;", kPlistMalformed, "Test.strings:1: expected a value after '='"},
        {"= \"a\";", kPlistMalformed, "Test.strings:1: expected a key"},
        {"\"a\" = \"\\UD83D x\";", kPlistMalformed, "Test.strings:1: unpaired surrogate in a \\U escape"},
        {"\"a\" = \"\\UDE00\";", kPlistMalformed, "Test.strings:1: unpaired surrogate in a \\U escape"},
        {"\"a\" = \"\\Uzz\";", kPlistMalformed, "Test.strings:1: \\U escape without hex digits"},
        {"\"a\" = \"\\777\";", kPlistMalformed, "Test.strings:1: octal escape above \\377"},
        {"\"a\" = \"1\";\n\"b\" = \"\xC3(\";", kPlistBadEncoding, "Test.strings:2: invalid UTF-8"},
        {"\"a\" = \"\xC0\xAF\";", kPlistBadEncoding, "Test.strings:1: invalid UTF-8"},
        {std::string("\xFF\xFE\"\0a", 5), kPlistBadEncoding,
         "Test.strings: UTF-16 text with an odd number of bytes"},
        {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), kPlistBadEncoding,
         "Test.strings:1: unpaired surrogate in UTF-16 text"},
    };
    for (const auto& c : cases) {
        auto table = StringsTable::parse(bytes_of(c.text), "Test.strings");
        ASSERT_FALSE(table.ok()) << c.message;
        EXPECT_EQ(table.code(), c.code) << c.message;
        EXPECT_EQ(table.error().context(), c.message);
    }
}

TEST(StringsTable, FileErrorsNameTheFile) {
    auto file = test::fixture("strings/missing_semicolon.strings");
    auto malformed = StringsTable::read_file(file);
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.code(), kPlistMalformed);
    EXPECT_EQ(malformed.error().context(), file.string() + ":3: missing ';' after the value");

    test::TempDir dir;
    auto missing = StringsTable::read_file(dir / "None.strings");
    EXPECT_EQ(missing.code(), base::kFnfErr);
    // A missing file's message ends in the system's wording for the error.
    EXPECT_EQ(missing.error().context(), (dir / "None.strings").string() + ": No such file or directory");

    test::write_text_file(dir / "Big.strings", std::string(64, ' '));
    // The second argument is a byte limit, and a 64-byte file against a limit of 63 is refused
    // with kPlistTooLarge.
    auto big = StringsTable::read_file(dir / "Big.strings", 63);
    EXPECT_EQ(big.code(), kPlistTooLarge);
    EXPECT_EQ(big.error().context(), (dir / "Big.strings").string() + ": larger than 63 bytes");
}

} // namespace
} // namespace corvane::cf
