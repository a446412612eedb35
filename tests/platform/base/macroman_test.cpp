/*
 * Tests conversion between UTF-8 and the single-byte Mac Roman encoding, together with the utf8
 * helpers. from_utf8 and from_utf8_bounded fail with kParamErr in Strict mode on a character
 * outside the encoding or on invalid UTF-8, while Lossy mode writes '?' in its place. to_utf8
 * turns bytes back into text. The mac_roman_of helper unwraps a conversion and records a failure
 * as a failed expectation.
 */
#include "platform/base/macroman.h"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

using macroman::Conversion;

// On failure this returns an empty string, so the comparison that follows also fails instead of
// dereferencing a failed result.
std::string mac_roman_of(std::string_view utf8, Conversion mode = Conversion::Strict) {
    auto converted = macroman::from_utf8(utf8, mode);
    EXPECT_TRUE(converted.ok()) << utf8;
    return converted.ok() ? *converted : std::string();
}

TEST(MacRoman, KnownCharactersMapBothWays) {
    struct Case {
        const char* utf8;
        unsigned char byte;
    };
    const Case cases[] = {
        {"\u00C4", 0x80}, {"\u00E9", 0x8E}, {"\u2020", 0xA0}, {"\u2022", 0xA5}, {"\u2122", 0xAA},
        {"\u03A9", 0xBD}, {"\u2026", 0xC9}, {"\u00A0", 0xCA}, {"\u2019", 0xD5}, {"\u20AC", 0xDB},
        {"\uFB02", 0xDF}, {"\uF8FF", 0xF0}, {"\u0131", 0xF5}, {"\u02C7", 0xFF},
    };
    // Each pair is checked in both directions: character to byte and byte back to character.
    for (const auto& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(mac_roman_of(c.utf8), byte) << c.utf8;
        EXPECT_EQ(macroman::to_utf8(byte), c.utf8) << int(c.byte);
    }
}

// All 256 byte values go through to_utf8 and back. Getting the same string back shows that no two
// bytes share a character, and is_valid shows the output is well-formed UTF-8.
TEST(MacRoman, EveryByteRoundTrips) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    const std::string utf8 = macroman::to_utf8(all);
    EXPECT_TRUE(utf8::is_valid(utf8));
    EXPECT_EQ(mac_roman_of(utf8), all) << "the table must be one-to-one";
}

TEST(MacRoman, CharacterOutsideTheEncoding) {
    // U+00A4 sat at 0xDB in older revisions; the euro sign has taken its place.
    for (const char* outside : {"\u00A4", "\u4E2D", "\U0001F600"}) {
        // The surrounding "a" and "b" show that only the outside character is replaced. It becomes
        // exactly one '?' whether it takes 2, 3 or 4 bytes in UTF-8.
        const std::string text = std::string("a") + outside + "b";
        auto strict = macroman::from_utf8(text, Conversion::Strict);
        ASSERT_FALSE(strict.ok()) << outside;
        EXPECT_EQ(strict.code(), kParamErr);
        EXPECT_EQ(mac_roman_of(text, Conversion::Lossy), "a?b") << outside;
    }
}

TEST(MacRoman, InvalidUtf8) {
    struct Case {
        const char* name;
        std::string input;
        std::string lossy;
    };
    const Case cases[] = {
        {"stray continuation bytes", "a\x80\x80z", "a??z"},
        {"truncated three-byte sequence", "a\xE2\x80z", "a?z"},
        {"truncated at the end", "ab\xE2\x80", "ab?"},
        {"overlong slash", "a\xC0\xAFz", "a??z"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"invalid lead", "\xFF\xFE", "??"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(utf8::is_valid(c.input)) << c.name;
        auto strict = macroman::from_utf8(c.input, Conversion::Strict);
        ASSERT_FALSE(strict.ok()) << c.name;
        EXPECT_EQ(strict.code(), kParamErr) << c.name;
        EXPECT_EQ(mac_roman_of(c.input, Conversion::Lossy), c.lossy) << c.name;
    }
}

TEST(MacRoman, BoundedConversionKeepsWholeCharacters) {
    struct Case {
        const char* name;
        std::string label; // 40 characters
        std::string expected;
    };
    const std::string ascii40 = "Button label that is forty characters ab";
    std::string accented40;
    std::string accented31;
    // Each é and … takes 2 and 3 bytes in UTF-8 but only one Mac Roman byte (0x8E and 0xC9 above).
    // The bound of 31 therefore counts output bytes: 31 of the 40 characters are kept.
    for (int i = 0; i < 40; ++i)
        accented40 += i % 2 == 0 ? "\u00E9" : "\u2026";
    for (int i = 0; i < 31; ++i)
        accented31.push_back(static_cast<char>(i % 2 == 0 ? 0x8E : 0xC9));
    // The 3-byte CJK character becomes one '?', which counts as one output byte, so 30 of the
    // following ASCII characters fit.
    std::string lossy40 = "\u4E2D" + ascii40.substr(1);
    const Case cases[] = {
        {"ascii", ascii40, ascii40.substr(0, 31)},
        {"two- and three-byte characters", accented40, accented31},
        {"outside the encoding, lossy", lossy40, "?" + ascii40.substr(1, 30)},
    };
    for (const auto& c : cases) {
        auto bounded = macroman::from_utf8_bounded(c.label, 31, Conversion::Lossy);
        ASSERT_TRUE(bounded.ok()) << c.name;
        EXPECT_EQ(*bounded, c.expected) << c.name;
    }
    // Strict mode also succeeds here, because every character kept lies inside the encoding.
    auto strict = macroman::from_utf8_bounded(accented40, 31, Conversion::Strict);
    ASSERT_TRUE(strict.ok());
    EXPECT_EQ(*strict, accented31);
}

TEST(MacRoman, StrictBoundedConversionJudgesOnlyWhatItKeepsButRefusesInvalidInput) {
    auto cut_off = macroman::from_utf8_bounded("abc\u4E2D", 3, Conversion::Strict);
    ASSERT_TRUE(cut_off.ok()) << "a character past the bound is not kept, so it cannot fail";
    EXPECT_EQ(*cut_off, "abc");
    // With a bound of 3, the outside character would be the third output byte, so Strict mode
    // judges it and fails.
    EXPECT_EQ(macroman::from_utf8_bounded("ab\u4E2D", 3, Conversion::Strict).code(), kParamErr);
    // An invalid byte past the bound is still refused in Strict mode, unlike an outside character
    // past the bound.
    EXPECT_EQ(macroman::from_utf8_bounded("abc\xFF", 3, Conversion::Strict).code(), kParamErr);
    // Two invalid bytes with room for only one more output byte: Lossy mode keeps a single '?'.
    auto lossy = macroman::from_utf8_bounded("ab\xFF\xFF", 3, Conversion::Lossy);
    ASSERT_TRUE(lossy.ok());
    EXPECT_EQ(*lossy, "ab?");
}

// bounded_prefix returns the longest prefix of at most max_bytes that ends on a character
// boundary.
TEST(Utf8, BoundedPrefixNeverSplitsACharacter) {
    const std::string text = "a\u00E9\u2026\U0001F600"; // 1 + 2 + 3 + 4 bytes
    struct Case {
        size_t max_bytes;
        size_t kept;
    };
    // The boundaries of the text fall at 0, 1, 3, 6 and 10 bytes. For example, a limit of 5 keeps
    // 3 bytes, because the next character ends at 6; a limit of 9 keeps 6.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(utf8::bounded_prefix(text, c.max_bytes), text.substr(0, c.kept)) << c.max_bytes;
    EXPECT_EQ(utf8::bounded_prefix("ab\xE2\x80", 3), "ab") << "a truncated sequence is one unit";
    EXPECT_EQ(utf8::bounded_prefix("ab\x80\x80", 3), "ab\x80") << "stray bytes are units of their own";
}

TEST(Utf8, ValidText) {
    for (const char* valid : {"", "plain", "\u00E9\u2026", "\U0010FFFF", "\uD7FF\uE000"})
        EXPECT_TRUE(utf8::is_valid(valid)) << valid;
}

} // namespace
} // namespace corvane::base
