/*
 * Tests the fixed-size string helpers, whose int16_t results carry either a length or
 * base::kParamErr. The cases check exact output, and that a refused conversion leaves an empty or
 * untouched result instead of a cut one. They also check that no write goes beyond the array
 * passed in.
 */
#include "agent_services/utility/strings.h"
#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace corvane::agent_services {
namespace {

TEST(Strings, FarItoa) {
    struct Case {
        int32_t value;
        const char* text;
    };
    // INT32_MIN is included because its magnitude does not fit in int32_t.
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-100, "-100"},
        {INT32_MAX, "2147483647"},
        {INT32_MIN, "-2147483648"},
        {INT32_MIN + 1, "-2147483647"},
    };
    for (const auto& c : cases) {
        char out[kItoaBytes];
        EXPECT_EQ(far_itoa(c.value, out), static_cast<int16_t>(std::strlen(c.text))) << c.text;
        EXPECT_STREQ(out, c.text);
    }
    // With only three bytes, "-10" plus its terminator does not fit, so the call fails and leaves
    // an empty string. "42" with its terminator fits exactly.
    char small[3] = {'x', 'x', 'x'};
    EXPECT_EQ(far_itoa(-10, small), base::kParamErr) << "\"-10\" needs four bytes";
    EXPECT_STREQ(small, "");
    EXPECT_EQ(far_itoa(42, small), 2);
    EXPECT_STREQ(small, "42");
}

TEST(Strings, PascalAndCStringsRoundTripUpTo255) {
    for (std::size_t length : {0u, 1u, 31u, 255u}) {
        const std::string text(length, 'p');
        Str255 pascal{};
        ASSERT_EQ(cstr_to_pstr(pascal, text.c_str()), static_cast<int16_t>(length));
        EXPECT_EQ(pascal[0], length);
        char back[256];
        ASSERT_EQ(pstr_to_cstr(back, pascal), static_cast<int16_t>(length));
        EXPECT_EQ(std::string(back), text);
    }

    // 256 characters cannot be counted in a Pascal length byte. pascal[1] keeps its fill value,
    // which shows that only the length byte was written.
    const std::string too_long(256, 'p');
    Str255 pascal;
    pascal.fill(0xEE);
    EXPECT_EQ(cstr_to_pstr(pascal, too_long.c_str()), base::kParamErr);
    EXPECT_EQ(pascal[0], 0) << "refused, never cut";
    EXPECT_EQ(pascal[1], 0xEE);
}

TEST(Strings, ConversionsNeverWritePastTheirOutput) {
    // One length byte plus three characters: "tri" fits and "four" does not.
    uint8_t small_pascal[4] = {9, 9, 9, 9};
    EXPECT_EQ(cstr_to_pstr(small_pascal, "four"), base::kParamErr);
    EXPECT_EQ(cstr_to_pstr(small_pascal, "tri"), 3);
    EXPECT_EQ(small_pascal[0], 3);

    const uint8_t lying[] = {200, 'a', 'b'};
    char out[256] = "unchanged";
    EXPECT_EQ(pstr_to_cstr(out, lying), base::kParamErr) << "the length byte claims more than there is";
    EXPECT_STREQ(out, "");
    const uint8_t hello[] = {5, 'h', 'e', 'l', 'l', 'o'};
    char tiny[5];
    EXPECT_EQ(pstr_to_cstr(tiny, hello), base::kParamErr) << "no room for the terminator";
    EXPECT_EQ(cstr_to_pstr(small_pascal, nullptr), base::kParamErr);
}

TEST(Strings, StandardCounterparts) {
    EXPECT_EQ(far_strlen(""), 0);
    EXPECT_EQ(far_strlen("abc"), 3);
    const std::string huge(70000, 'h');
    EXPECT_EQ(far_strlen(huge.c_str()), 65535) << "a 16-bit length saturates rather than wrapping";

    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(far_strcpy(buffer, "ab"), buffer);
    EXPECT_STREQ(buffer, "ab");
    far_strncpy(buffer, "abcdef", 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(far_strncmp("abcX", "abcY", 3), 0);
    EXPECT_LT(far_strncmp("abcX", "abcY", 4), 0);
    // 0xE9 sorts above 'e' (0x65) only when bytes compare unsigned; as a signed char it would be
    // negative.
    EXPECT_GT(far_strncmp("\xE9", "e", 1), 0) << "bytes compare unsigned";

    char overlap[] = "123456";
    // The ranges overlap and the copy behaves like memmove: "1234" moves one place right, giving
    // "112346".
    far_copy_buffer(overlap + 1, overlap, 4);
    EXPECT_STREQ(overlap, "112346");
}

} // namespace
} // namespace corvane::agent_services
