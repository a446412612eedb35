/*
 * Tests four-character codes: compile-time packing with the first character in the top byte,
 * parsing strings of exactly four bytes, and rendering codes back to text.
 */
#include "platform/base/fourcc.h"

#include <gtest/gtest.h>

namespace corvane::base {
namespace {

TEST(FourCharCode, FirstCharacterIsTheMostSignificantByte) {
    static_assert(fourcc("tdkx") == 0x74646B78);
    EXPECT_EQ(fourcc_from_string("CTKX"), fourcc("CTKX"));
    EXPECT_EQ(fourcc_to_string(fourcc("psn ")), "psn ");
}

TEST(FourCharCode, RejectsWrongLengthsAndEscapesUnprintableBytes) {
    EXPECT_FALSE(fourcc_from_string("abc").has_value());
    EXPECT_FALSE(fourcc_from_string("abcde").has_value());
    // The two unprintable middle bytes come back as \xNN escapes with uppercase hex digits.
    EXPECT_EQ(fourcc_to_string(0x41000A42), "A\\x00\\x0AB");
}

} // namespace
} // namespace corvane::base
