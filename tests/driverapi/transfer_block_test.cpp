/*
 * Checks the transfer-block builder and validators against exact bytes. A block is a 4-byte
 * little-endian total length, then an optional 4-byte request code or 2-byte result code, then the
 * payload, then a 2-byte checksum. The checksum is the bytes after the length field summed onto
 * the seed 0x4321 and kept to 15 bits. A builder is started on a buffer and capacity, fed with
 * TDTransferAdd or TDTransferTakeSpace, and closed with TDTransferEnd or TDTransferEndWithResult.
 * These return the size the whole block needs, even when the buffer was too small or absent, and
 * that measure saturates at 0xFFFFFFFF. The Validate calls return the payload address and length,
 * or null with the length and result outputs zeroed and the request code untouched.
 */
#include "driverapi/transfer_block.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace corvane::driverapi {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds a complete request block in a buffer 16 bytes larger than the 10 bytes of length, code
// and checksum plus the payload, then trims it to the size TDTransferEnd reports, so the trailing
// 0xEE filler is cut off.
std::vector<uint8_t> request_block(uint32_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> buffer(10 + payload.size() + 16, 0xEE);
    tdtransfer_block builder;
    TDTransferStartWithRequest(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()), code);
    TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
    buffer.resize(TDTransferEnd(&builder));
    return buffer;
}

TEST(TransferBlock, RequestBlocksMatchTheirByteLayout) {
    // 11 is 0x0B, and with no payload the checksum is 0x4321 + 0x0B = 0x432C, stored low byte
    // first; the length byte 0x0A is not part of the sum.
    EXPECT_THAT(request_block(11, {}), ElementsAre(0x0A, 0, 0, 0, 0x0B, 0, 0, 0, 0x2C, 0x43));
    EXPECT_THAT(request_block(28, {}), ElementsAre(0x0A, 0, 0, 0, 0x1C, 0, 0, 0, 0x3D, 0x43));
    // 0x4321 + 0x05 + 0xFF + 0x80 = 0x44A5.
    EXPECT_THAT(request_block(5, {0xFF, 0x80}),
                ElementsAre(0x0C, 0, 0, 0, 0x05, 0, 0, 0, 0xFF, 0x80, 0xA5, 0x44));
}

TEST(TransferBlock, EmptyPlainBlockIsSixBytesWithTheSeedChecksum) {
    std::array<uint8_t, 6> buffer{};
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer.data(), buffer.size());
    EXPECT_EQ(TDTransferEnd(&builder), 6u);
    // The length field holds 6, and with nothing to sum the checksum is the seed 0x4321 itself.
    EXPECT_THAT(buffer, ElementsAre(6, 0, 0, 0, 0x21, 0x43));
    EXPECT_EQ(TDTransferChecksum(buffer.data(), 6), 0x4321);
    uint32_t length = 99;
    // Validation returns the address just past the length field and overwrites the 99 with a
    // payload length of 0.
    EXPECT_EQ(TDTransferValidate(buffer.data(), 6, &length), buffer.data() + 4);
    EXPECT_EQ(length, 0u);
}

TEST(TransferBlock, ChecksumKeepsFifteenBitsOfTheSum) {
    // 0x4321 + 200 × 0xFF = 0x10059, masked to 0x0059.
    std::vector<uint8_t> block = request_block(0, std::vector<uint8_t>(196, 0xFF));
    // Setting the four code bytes to 0xFF makes every summed byte 0xFF, 4 of code plus 196 of
    // payload, 200 in all; the length field stays out of the sum.
    block[4] = block[5] = block[6] = block[7] = 0xFF;
    const uint16_t checksum = TDTransferChecksum(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_EQ(checksum, (0x4321 + 200 * 0xFF) & 0x7FFF);
}

TEST(TransferBlock, BuilderNeverWritesPastCapacityButMeasuresEverything) {
    std::array<uint8_t, 16> buffer;
    buffer.fill(0xEE);
    tdtransfer_block builder;
    // Capacity 8 is passed though the array holds 16, so the eight filler bytes past it show
    // whether anything spilled.
    TDTransferStartWithRequest(&builder, buffer.data(), 8, 7);
    const uint8_t payload[4] = {1, 2, 3, 4};
    TDTransferAdd(&builder, payload, 4);
    // 14 = 4 length + 4 code + 4 payload + 2 checksum. The length field left at 8 shows that
    // ending an overflowed block writes neither the total nor the checksum.
    EXPECT_EQ(TDTransferEnd(&builder), 14u);
    EXPECT_THAT(buffer, ElementsAre(8, 0, 0, 0, 7, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE));

    // A piece that did not fit stops the length field, and later pieces that would fit are not
    // written either.
    buffer.fill(0xEE);
    TDTransferStart(&builder, buffer.data(), 12);
    const uint8_t large[10] = {};
    TDTransferAdd(&builder, large, 10);
    TDTransferAdd(&builder, payload, 1);
    EXPECT_EQ(TDTransferBlockLength(buffer.data()), 4u);
    EXPECT_EQ(buffer[4], 0xEE);
    // 17 = 4 + 10 + 1 + 2: every piece is counted although none of them was written.
    EXPECT_EQ(TDTransferEnd(&builder), 17u);
}

TEST(TransferBlock, MeasuringWithoutBufferAndWithoutBuilder) {
    tdtransfer_block builder;
    // With a null buffer and capacity 0 the builder only measures, starting from the 8 bytes of
    // length and code.
    TDTransferStartWithRequest(&builder, nullptr, 0, 3);
    TDTransferAdd(&builder, nullptr, 100);
    // TakeSpace returns null when the space is not there but still counts the 5 bytes, as the
    // total below shows.
    EXPECT_EQ(TDTransferTakeSpace(&builder, 5), nullptr);
    uint32_t free_bytes = 7;
    // The free count is set to 0 rather than left at its old value.
    EXPECT_EQ(TDTransferAvailSpace(&builder, &free_bytes), nullptr);
    EXPECT_EQ(free_bytes, 0u);
    // 4 + 4 + 100 + 5 + 2 = 115 bytes would be needed.
    EXPECT_EQ(TDTransferEnd(&builder), 4u + 4 + 100 + 5 + 2);

    // A null builder is accepted by every call; nothing is measured, so both endings return 0.
    EXPECT_EQ(TDTransferStartWithResult(nullptr, nullptr, 0), nullptr);
    TDTransferAdd(nullptr, nullptr, 3);
    EXPECT_EQ(TDTransferEnd(nullptr), 0u);
    EXPECT_EQ(TDTransferEndWithResult(nullptr, 5), 0u);
}

TEST(TransferBlock, HugePieceCannotWrapTheCountIntoFitting) {
    std::array<uint8_t, 64> buffer{};
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer.data(), buffer.size());
    // Adding 0xFFFFFFFF to the 4 header bytes would wrap to 3 in 32 bits. The count stops at
    // 0xFFFFFFFF instead, so no later piece can seem to fit.
    TDTransferAdd(&builder, nullptr, 0xFFFFFFFF);
    EXPECT_EQ(builder.used, 0xFFFFFFFFu);
    EXPECT_EQ(TDTransferTakeSpace(&builder, 8), nullptr);
    EXPECT_EQ(TDTransferBlockLength(buffer.data()), 4u);
    // The 2 checksum bytes are not added on top, which would wrap as well.
    EXPECT_EQ(TDTransferEnd(&builder), 0xFFFFFFFFu);
}

TEST(TransferBlock, ResultBlockStoresItsResultCode) {
    std::array<uint8_t, 32> buffer{};
    tdtransfer_block builder;
    // The returned address is that of the result field, the 2 bytes right after the length field,
    // which EndWithResult fills.
    uint8_t* field = TDTransferStartWithResult(&builder, buffer.data(), buffer.size());
    ASSERT_EQ(field, buffer.data() + 4);
    const uint8_t payload[3] = {9, 8, 7};
    TDTransferAdd(&builder, payload, 3);
    // 11 = 4 length + 2 result + 3 payload + 2 checksum.
    EXPECT_EQ(TDTransferEndWithResult(&builder, -1000), 11u);

    uint32_t length = 0;
    tdtransfer_buffer_result result = 0;
    const uint8_t* reply = TDTransferValidateWithResult(buffer.data(), buffer.size(), &length, &result);
    // The payload starts after the 4-byte length and the 2-byte result.
    ASSERT_EQ(reply, buffer.data() + 6);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(result, -1000);
    EXPECT_THAT(std::vector<uint8_t>(reply, reply + 3), ElementsAre(9, 8, 7));

    // No room for the result code: none is remembered and ending writes nothing.
    std::array<uint8_t, 5> small{};
    // The 4 + 2 = 6 bytes of length and result do not fit in 5.
    EXPECT_EQ(TDTransferStartWithResult(&builder, small.data(), small.size()), nullptr);
    EXPECT_EQ(builder.result, nullptr);
    // 8 = 4 + 2 + 2: the measure still counts the result field and the checksum.
    EXPECT_EQ(TDTransferEndWithResult(&builder, 4), 8u);
}

TEST(TransferBlock, NestedBlockIsBuiltInFreeSpaceAndCommitted) {
    std::array<uint8_t, 64> buffer{};
    tdtransfer_block outer;
    TDTransferStartWithRequest(&outer, buffer.data(), buffer.size(), 27);
    uint32_t free_bytes = 0;
    uint8_t* space = TDTransferAvailSpace(&outer, &free_bytes);
    // Free space starts after the 8 bytes of length and code, and 56 = 64 - 8, so the outer
    // checksum's 2 bytes are not held back from it.
    ASSERT_EQ(space, buffer.data() + 8);
    EXPECT_EQ(free_bytes, 56u);
    tdtransfer_block inner;
    TDTransferStart(&inner, space, free_bytes);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    TDTransferAdd(&inner, data, 5);
    const uint32_t inner_length = TDTransferEnd(&inner);
    // TakeSpace commits bytes already written in place and returns where they begin, the same
    // address AvailSpace gave.
    EXPECT_EQ(TDTransferTakeSpace(&outer, inner_length), space);
    const uint32_t outer_length = TDTransferEnd(&outer);
    EXPECT_EQ(outer_length, 8u + inner_length + 2);

    uint32_t payload_length = 0;
    uint32_t code = 0;
    const uint8_t* payload =
        TDTransferValidateWithRequest(buffer.data(), outer_length, &payload_length, &code);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(code, 27u);
    EXPECT_EQ(payload_length, inner_length);
    // The outer payload is itself a whole valid block.
    EXPECT_NE(TDTransferValidate(payload, payload_length, nullptr), nullptr);

    // An inner block that does not fit still grows the outer measure by its full length.
    tdtransfer_block small_outer;
    std::array<uint8_t, 16> small{};
    TDTransferStartWithRequest(&small_outer, small.data(), small.size(), 27);
    space = TDTransferAvailSpace(&small_outer, &free_bytes);
    TDTransferStart(&inner, space, free_bytes);
    TDTransferAdd(&inner, nullptr, 40);
    const uint32_t needed = TDTransferEnd(&inner);
    EXPECT_EQ(TDTransferTakeSpace(&small_outer, needed), nullptr);
    // The inner block needed 4 + 40 + 2 = 46 bytes; the refused TakeSpace still adds them, giving
    // 8 + 46 + 2 = 56.
    EXPECT_EQ(TDTransferEnd(&small_outer), 8u + needed + 2);
}

TEST(TransferBlock, ValidationRefusesEveryDamagedBlock) {
    const std::vector<uint8_t> valid = request_block(11, {1, 2, 3});
    const auto size = static_cast<uint32_t>(valid.size());
    ASSERT_NE(TDTransferValidate(valid.data(), size, nullptr), nullptr);

    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        uint32_t size;
    };
    std::vector<Case> cases;
    auto with_length = [&](uint32_t length) {
        std::vector<uint8_t> block = valid;
        // Only the 4-byte length field of the copy changes, in the host's byte order.
        std::memcpy(block.data(), &length, 4);
        return block;
    };
    // 5 is below the 6 bytes that the smallest block takes.
    cases.push_back({"length field 5", with_length(5), size});
    cases.push_back({"length field past the area", with_length(size + 1), size});
    cases.push_back({"area shorter than the block", valid, size - 1});
    cases.push_back({"area under 6 bytes", valid, 5});
    // Flips one bit in each byte from the request code through the payload, stopping before the
    // checksum, one case per byte. A change of 0x10 moves the sum by 16, so the stored checksum no
    // longer matches.
    for (std::size_t index = 4; index < valid.size() - 2; ++index) {
        std::vector<uint8_t> block = valid;
        block[index] ^= 0x10;
        cases.push_back({"a changed content byte", block, size});
    }
    std::vector<uint8_t> checksum = valid;
    checksum[size - 1] ^= 0x01;
    cases.push_back({"a changed checksum", checksum, size});

    // Outputs are preset to other values, so each case shows that a refusal zeroes length and
    // result but leaves the request code alone.
    for (const Case& test : cases) {
        uint32_t length = 77;
        uint32_t code = 1234;
        tdtransfer_buffer_result result = 5;
        EXPECT_EQ(TDTransferValidate(test.block.data(), test.size, &length), nullptr) << test.what;
        EXPECT_EQ(length, 0u) << test.what;
        EXPECT_EQ(TDTransferValidateWithRequest(test.block.data(), test.size, &length, &code), nullptr)
            << test.what;
        EXPECT_EQ(code, 1234u) << test.what << ": the request code stays as it was";
        EXPECT_EQ(TDTransferValidateWithResult(test.block.data(), test.size, &length, &result), nullptr)
            << test.what;
        EXPECT_EQ(result, 0) << test.what;
        EXPECT_EQ(length, 0u) << test.what;
    }
    // 0xFFFF is above the 15-bit range of real checksums, so no block can match it.
    EXPECT_EQ(TDTransferChecksum(nullptr, 10), 0xFFFF);
    EXPECT_EQ(TDTransferValidate(nullptr, 10, nullptr), nullptr);
}

TEST(TransferBlock, ValidBlockTooShortForItsHeaderIsRefused) {
    std::array<uint8_t, 8> buffer{};
    tdtransfer_block builder;
    TDTransferStart(&builder, buffer.data(), buffer.size());
    ASSERT_EQ(TDTransferEnd(&builder), 6u);
    uint32_t length = 9;
    tdtransfer_buffer_result result = 3;
    // A 6-byte plain block is valid as such but has no room for a 2-byte result field.
    EXPECT_EQ(TDTransferValidateWithResult(buffer.data(), 6, &length, &result), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(result, 0);

    TDTransferStart(&builder, buffer.data(), buffer.size());
    TDTransferAdd(&builder, "ab", 2);
    ASSERT_EQ(TDTransferEnd(&builder), 8u);
    uint32_t code = 42;
    // The two bytes "ab" are too few for a 4-byte request code, but they fill a result field
    // exactly, so WithResult accepts the block with a payload of 0 bytes.
    EXPECT_EQ(TDTransferValidateWithRequest(buffer.data(), 8, &length, &code), nullptr);
    EXPECT_EQ(code, 42u);
    EXPECT_NE(TDTransferValidateWithResult(buffer.data(), 8, &length, &result), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(TransferBlock, BlocksMayStartAtAnyAddress) {
    std::vector<uint8_t> buffer(40, 0);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        tdtransfer_block builder;
        // Offsets 1 to 4 from the vector's data put the length and result fields at every
        // alignment.
        uint8_t* start = buffer.data() + 1 + offset;
        TDTransferStartWithResult(&builder, start, 30);
        TDTransferAdd(&builder, "xyz", 3);
        const uint32_t length = TDTransferEndWithResult(&builder, -7);
        tdtransfer_buffer_result result = 0;
        uint32_t payload_length = 0;
        EXPECT_NE(TDTransferValidateWithResult(start, length, &payload_length, &result), nullptr);
        EXPECT_EQ(result, -7);
    }
}

} // namespace
} // namespace corvane::driverapi
