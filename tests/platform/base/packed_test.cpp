/*
 * Tests ByteWriter and ByteReader, which lay out fixed-width integers, byte arrays and zero-padded
 * text in host byte order with no padding, plus the compile-time size checks. Writer calls chain.
 * A failure (overrunning the limit given at construction, text too long for its field, or an
 * out-of-range patch) clears ok(), refuses later writes and leaves the bytes already written as
 * they were. The reader fails on a short read and hands out zeros from then on. done() was false
 * after a failure even with nothing left, and true after reading exactly to the end.
 */
#include "platform/base/packed.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane::base {
namespace {

// A 16-byte record laid out as a driver would: u16, u16, u32, i32, 4-byte name.
struct Sample {
    uint16_t kind;
    uint16_t flags;
    uint32_t data;
    int32_t delta;
    std::array<uint8_t, 4> name;
};
// packed_size_v sums the listed field sizes, 2 + 2 + 4 + 4 + 4 = 16. The check is on the field
// list, not on sizeof(Sample).
CORVANE_ASSERT_BYTES((packed_size_v<uint16_t, uint16_t, uint32_t, int32_t, std::array<uint8_t, 4>>), 16);

// A 44-byte record whose fields leave the compiler room to pad: the layout check is on the fields.
CORVANE_ASSERT_BYTES((packed_size_v<uint32_t, uint16_t, uint64_t, std::array<uint8_t, 30>>), 44);
// CORVANE_ASSERT_SIZE checks sizeof of the type itself, unlike CORVANE_ASSERT_BYTES on a field
// list.
CORVANE_ASSERT_SIZE(uint64_t, 8);

// host_bytes copies the value's in-memory representation, so the expectations hold on either byte
// order.
template <typename T>
std::vector<uint8_t> host_bytes(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

TEST(Packed, FieldsAreWrittenInHostOrderWithoutPadding) {
    ByteWriter writer;
    // The result is 1 + 2 + 4 + 8 + 4 + 2 = 21 bytes with no alignment gaps. The padded "ab" and
    // the two zeros together make the six bytes 'a', 'b', 0, 0, 0, 0.
    writer.put_u8(0xAB).put_u16(0x1234).put_u32(0xDEADBEEF).put_i64(-2).put_padded("ab", 4).put_zeros(2);
    ASSERT_TRUE(writer.ok());

    std::vector<uint8_t> expected{0xAB};
    for (const auto& part : {host_bytes<uint16_t>(0x1234), host_bytes<uint32_t>(0xDEADBEEF),
                             host_bytes<int64_t>(-2), std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(writer.bytes(), expected);
}

TEST(Packed, RecordRoundTrips) {
    const Sample sample{7, 0x8001, 0xCAFEF00D, -123456, {'t', 'd', 'k', 'x'}};
    // The argument is a size limit; this 16-byte record fills it exactly.
    ByteWriter writer(16);
    writer.put_u16(sample.kind)
        .put_u16(sample.flags)
        .put_u32(sample.data)
        .put_i32(sample.delta)
        .put_bytes(sample.name);
    ASSERT_TRUE(writer.ok());
    ASSERT_EQ(writer.size(), 16u);

    // take is called on an rvalue writer and hands its buffer over as the returned vector.
    const std::vector<uint8_t> wire = std::move(writer).take();
    ByteReader reader(wire);
    Sample decoded{};
    decoded.kind = reader.get_u16();
    decoded.flags = reader.get_u16();
    decoded.data = reader.get_u32();
    decoded.delta = reader.get_i32();
    reader.get_bytes(decoded.name);
    // done() confirms that exactly the 16 written bytes were consumed without a failure.
    ASSERT_TRUE(reader.done());
    EXPECT_EQ(decoded.kind, sample.kind);
    EXPECT_EQ(decoded.flags, sample.flags);
    EXPECT_EQ(decoded.data, sample.data);
    EXPECT_EQ(decoded.delta, sample.delta);
    EXPECT_EQ(decoded.name, sample.name);
}

TEST(Packed, WriterFailuresAreStickyAndLeaveTheBytesAlone) {
    {
        ByteWriter writer(5);
        // put_u32 fills 4 of the 5 allowed bytes; put_u16 would need 6, so it is refused.
        writer.put_u32(1).put_u16(2); // would end at 6
        EXPECT_FALSE(writer.ok());
        EXPECT_EQ(writer.size(), 4u) << "a refused field is not written in part";
        writer.put_u8(3);
        EXPECT_FALSE(writer.ok());
        EXPECT_EQ(writer.size(), 4u) << "nothing is written after a failure";
    }
    {
        ByteWriter writer;
        writer.put_padded("toolong", 4);
        EXPECT_FALSE(writer.ok()) << "a fixed-width field is never cut silently";
        EXPECT_EQ(writer.size(), 0u);
    }
    {
        ByteWriter writer;
        // The patch overwrites bytes 2 to 5 of the 6 written, which are the u32 that follows the
        // u16.
        writer.put_u16(0).put_u32(0).patch<uint32_t>(2, 0x01020304);
        ASSERT_TRUE(writer.ok());
        const auto patched = host_bytes<uint32_t>(0x01020304);
        EXPECT_TRUE(std::equal(patched.begin(), patched.end(), writer.bytes().begin() + 2));
        // Offset 5 plus 2 bytes reaches 7, past the 6 written bytes.
        writer.patch<uint16_t>(5, 1); // would end at 7
        EXPECT_FALSE(writer.ok());
        EXPECT_TRUE(std::equal(patched.begin(), patched.end(), writer.bytes().begin() + 2));
    }
    {
        ByteWriter writer;
        // Adding the 2-byte width to this offset wraps to 1, which is within the 1 byte written. A
        // range check done by plain addition would therefore accept it.
        writer.put_u8(0).patch<uint16_t>(std::numeric_limits<std::size_t>::max(), 1);
        EXPECT_FALSE(writer.ok()) << "an offset near the top of the range must not wrap";
    }
}

TEST(Packed, ReaderFailsCleanlyWhenOutOfBytes) {
    const std::vector<uint8_t> wire{1, 2, 3, 4, 5};
    uint32_t first_four = 0;
    std::memcpy(&first_four, wire.data(), sizeof first_four);
    ByteReader reader(wire);
    EXPECT_EQ(reader.get_u32(), first_four);
    // Only 1 byte is left, and a u16 needs 2.
    EXPECT_EQ(reader.get_u16(), 0u) << "a short read yields 0";
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.get_u8(), 0u) << "the byte that is left is not handed out after a failure";
    // The failed read does not advance the position.
    EXPECT_EQ(reader.position(), 4u);
    // After the failure remaining() reports 0, although one byte was never read.
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_FALSE(reader.done());

    std::array<uint8_t, 3> out{9, 9, 9};
    ByteReader short_reader{std::span(wire).first(2)};
    short_reader.get_bytes(out);
    EXPECT_FALSE(short_reader.ok());
    // A failed get_bytes zero-fills the destination, so neither the old 9s nor a partial copy
    // survive.
    EXPECT_EQ(out, (std::array<uint8_t, 3>{0, 0, 0}));
    // Asking for more bytes than exist returns an empty vector.
    EXPECT_TRUE(ByteReader(wire).get_bytes(6).empty());

    ByteReader huge(wire);
    // After skip(1), adding max() to the position would wrap around.
    huge.skip(1).skip(std::numeric_limits<std::size_t>::max());
    EXPECT_FALSE(huge.ok()) << "a length near the top of the range must not wrap";
}

TEST(Packed, PaddedTextStopsAtTheFirstZero) {
    const std::vector<uint8_t> wire{'M', 'o', 'u', 's', 'e', 0, 'x', 0, 'Z'};
    ByteReader reader(wire);
    // get_padded(8) consumes all 8 bytes but returns only the text before the first zero. The 'x'
    // is therefore skipped, and the next read starts at 'Z'.
    EXPECT_EQ(reader.get_padded(8), "Mouse");
    EXPECT_EQ(reader.get_padded(1), "Z") << "a full field has no terminator";
    EXPECT_TRUE(reader.done());
}

} // namespace
} // namespace corvane::base
