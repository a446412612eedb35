/*
 * Tests packing of a version string into 32 bits, with one byte each for major, minor and bug-fix.
 * The last byte's top two bits give the stage (d 0x00, a 0x40, b 0x80, f or R 0xC0) and its low
 * six bits give the build. A missing bug-fix counts as 0 and a missing stage as final.
 */
#include "cvg/long_version.h"

#include <gtest/gtest.h>

namespace corvane::cvg {
namespace {

TEST(LongVersion, EncodingAndSpill) {
    struct Case {
        const char* text;
        std::optional<uint32_t> expected;
    };
    // Overflow carries upward. Bug-fix 300 is 0x12C, which leaves 0x2C and adds 1 to minor. Build
    // 70 is 0x46, which leaves 6 and raises stage d to a.
    const Case cases[] = {
        {"1.2", 0x010200C0},
        {"1.2.3", 0x010203C0},
        {"1.2.3b4", 0x01020384},
        {"1.2d1", 0x01020001},
        {"2.0a12", 0x0200004C},
        {"10.4.11", 0x0A040BC0},
        {"1.2.3R7", 0x010203C7},
        {"1.2.3f2", 0x010203C2},
        {" 1 . 2 . 3 B 4\n", 0x01020384},
        // Parts too large for their field spill into the fields above.
        {"1.2.300", 0x01032CC0},
        {"1.2.3d70", 0x01020346},
        {"1.2.3a6", 0x01020346},
        {"1.300", 0x012C00C0},
        {"255.255.255f63", 0xFFFFFFFF},
        {"256.0", 0x000000C0},
        {"1.2.3b99999999999", 0x7FFFFFFF}, // the build saturates at 2147483647
        // Refused.
        {"1", std::nullopt},
        {"1.", std::nullopt},
        {".2", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.2.3r", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2x", std::nullopt},
        {"1.2.3b4 extra", std::nullopt},
        {"1.2b4.5", std::nullopt},
        {"-1.2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_long_version(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LongVersion, ComparesUnsigned) {
    // 200.0 has the top bit set: as a signed number it would sort below 1.0.
    auto high = parse_long_version("200.0");
    auto low = parse_long_version("1.0");
    ASSERT_TRUE(high && low);
    EXPECT_EQ(*high, 0xC80000C0u);
    EXPECT_GT(*high, *low);
    // Beta sorts below final because its stage bits are lower.
    EXPECT_LT(*parse_long_version("1.2.3b4"), *parse_long_version("1.2.3"));
    EXPECT_EQ(encode_long_version(1, 2, 3, VersionStage::Beta, 4), 0x01020384u);
}

} // namespace
} // namespace corvane::cvg
