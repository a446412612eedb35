/*
 * Tests TDFlattenedData, a byte buffer whose first four bytes hold its whole size, little-endian.
 * Each write appends raw bytes at the end and raises that length word. Each successful read takes
 * bytes off the front, so getSize falls back toward 4, while getDataSize counts only what follows
 * the length word. create and setData accept outside bytes only when their length word fits them,
 * and the record readers decode fixed-layout driver structs and a linked action list.
 */
#include "driverapi/flattened_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace corvane::driverapi {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> bytes_of(const TDFlattenedData& data) {
    return std::vector<uint8_t>(data.getData(), data.getData() + data.getSize());
}

// action sets only act, ch12 and act_seq; writing a whole list fills in the links, while writing
// items one by one leaves the first link zero, which the zero-link case relies on.
act_item action(int16_t code, uint16_t argument) {
    act_item item;
    item.act = code;
    item.ch12 = argument;
    item.act_seq = 1;
    return item;
}

TEST(FlattenedData, StartsWithItsOwnLengthAndAppendsUntagged) {
    TDFlattenedData data;
    EXPECT_EQ(data.getSize(), 4u);
    EXPECT_EQ(data.getDataSize(), 0u);
    data.write(uint8_t{0xAB});
    data.write(int16_t{-2});
    data.write(uint32_t{0x01020304});
    data.write(int32_t{-1});
    const uint8_t raw[2] = {7, 8};
    data.writeUnknownData(raw);
    // 21 bytes in all: the length word, 1 + 2 + 4 + 4 value bytes, then the unknown data as a
    // 4-byte count of 2 followed by its two bytes.
    const std::vector<uint8_t> expected = {21,   0,    0,    0,    0xAB, 0xFE, 0xFF, 4, 3, 2, 1,
                                           0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    0,    0, 7, 8};
    EXPECT_EQ(bytes_of(data), expected);

    EXPECT_EQ(data.readUByte(), 0xAB);
    EXPECT_EQ(data.readShort(), -2);
    EXPECT_EQ(data.readULong(), 0x01020304u);
    // readBool takes the four bytes written as int32 -1 and reports true.
    EXPECT_EQ(data.readBool(), true);
    EXPECT_THAT(data.readUnknownData().value(), ElementsAre(7, 8));
    // Once everything has been read, only the length word remains, rewritten to 4.
    EXPECT_EQ(data.getSize(), 4u);
    EXPECT_THAT(bytes_of(data), ElementsAre(4, 0, 0, 0));
}

TEST(FlattenedData, ReadsNeverPassTheEnd) {
    TDFlattenedData data;
    data.write(int16_t{5});
    EXPECT_FALSE(data.readULong());
    EXPECT_FALSE(data.read(3));
    EXPECT_FALSE(data.readMouseVersionInfo());
    EXPECT_EQ(data.getDataSize(), 2u) << "a failed read consumes nothing";
    EXPECT_EQ(data.readShort(), 5);
    EXPECT_FALSE(data.readUByte());
    // A zero-length read succeeds even with nothing left.
    EXPECT_EQ(data.read(0).value().size(), 0u);

    // An unknown-data count larger than what follows is refused whole.
    data.write(uint32_t{10});
    data.write(uint8_t{1});
    EXPECT_FALSE(data.readUnknownData());
    // The count and the one byte stay: 4 + 1.
    EXPECT_EQ(data.getDataSize(), 5u);
}

TEST(FlattenedData, ConstructionTrustsOnlyALengthWithinTheBuffer) {
    const std::vector<uint8_t> buffer = {6, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    // The length word says 6, so the last two of the eight bytes are dropped.
    auto data = TDFlattenedData::create(buffer);
    ASSERT_TRUE(data.ok());
    EXPECT_THAT(bytes_of(*data), ElementsAre(6, 0, 0, 0, 0x11, 0x22));

    // Refused in turn: a length of 3, shorter than the length word itself; a length of 9 for an
    // 8-byte buffer; a buffer too short to hold a length word.
    for (std::vector<uint8_t> bad :
         {std::vector<uint8_t>{3, 0, 0, 0}, std::vector<uint8_t>{9, 0, 0, 0, 1, 2, 3, 4},
          std::vector<uint8_t>{4, 0, 0}}) {
        EXPECT_EQ(TDFlattenedData::create(bad).code(), base::kParamErr);
        EXPECT_EQ(data->setData(bad).code(), base::kParamErr);
        EXPECT_EQ(data->getSize(), 6u) << "a refused buffer leaves the value as it was";
    }
}

TEST(FlattenedData, RecordsKeepEveryByte) {
    mouse_version_info info;
    info.version = 0x0300;
    info.stage = 1;
    info.num_mice = 9;
    info.padding_6 = {0xA1, 0xA2};
    info.mice[0].capabilities = kMouseCapabilityScrollWheel;
    info.mice[0].unique_id = 0x12345678;
    info.mice[6].driver_reserved_2 = {1, 2, 3, 4};
    info.driver_reserved_178 = 0xBEEF;
    action_list_info label;
    std::memcpy(label.name_str.data(), "Open URL", 8);
    label.flags = 0x0001;

    TDFlattenedData data;
    data.write(info);
    data.write(label);
    EXPECT_EQ(data.getDataSize(), 180u + 36u);
    // Offsets as the driver lays them out.
    EXPECT_EQ(data.getData()[4 + 2], 0x00);
    EXPECT_EQ(data.getData()[4 + 3], 0x03);
    EXPECT_EQ(data.getData()[4 + 8 + 8], 0x00);
    EXPECT_EQ(data.getData()[4 + 8 + 9], 0x04);
    EXPECT_EQ(data.getData()[4 + 180 + 32], 0xFF);

    auto read_info = data.readMouseVersionInfo();
    ASSERT_TRUE(read_info);
    // The comparison covers padding and reserved fields, so a reader that skipped any of them
    // would fail here.
    EXPECT_EQ(*read_info, info);
    EXPECT_EQ(read_info->valid_mice(), 7u);
    auto read_label = data.readActionListInfo();
    ASSERT_TRUE(read_label);
    EXPECT_EQ(read_label->name(), "Open URL");
    EXPECT_EQ(*read_label, label);
}

TEST(FlattenedData, ActionListRoundTripsAndStopsAtAZeroLink) {
    const std::vector<act_item> list = {action(0x0001, 0), action(0x0200, 0x1234), action(0x7F00, 0)};
    TDFlattenedData data;
    data.write(list);
    // A 2-byte count, then 16 bytes for each item.
    EXPECT_EQ(data.getDataSize(), 2u + 3 * 16);
    // ch12: byte 2 low, byte 3 high; links of all but the last are non-zero.
    EXPECT_EQ(data.getData()[4 + 2 + 16 + 2], 0x34);
    EXPECT_EQ(data.getData()[4 + 2 + 16 + 3], 0x12);
    auto read = data.readActItem();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1].ch12, 0x1234);
    EXPECT_NE(read[0].next, 0u);
    EXPECT_NE(read[1].next, 0u);
    EXPECT_EQ(read[2].next, 0u);
    EXPECT_EQ(data.getDataSize(), 0u);

    // Count 3, but the first item's link is zero: one item, the other two stay unread.
    TDFlattenedData zero_link;
    // Each item is written alone through write_to, so the first item's link stays zero.
    zero_link.write(int16_t{3});
    for (int index = 0; index < 3; ++index) {
        base::ByteWriter writer;
        action(0x0002, static_cast<uint16_t>(index)).write_to(writer);
        zero_link.write(writer.bytes());
    }
    auto first = zero_link.readActItem();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].act, 0x0002);
    // Reading stops after the first item, and the other two items, 32 bytes, stay unread.
    EXPECT_EQ(zero_link.getDataSize(), 32u);

    TDFlattenedData none;
    none.write(int16_t{0});
    EXPECT_TRUE(none.readActItem().empty());
    TDFlattenedData negative;
    negative.write(int16_t{-4});
    EXPECT_TRUE(negative.readActItem().empty());

    // A count larger than the items present: what is there is read, nothing past the end.
    TDFlattenedData short_list;
    short_list.write(std::vector<act_item>{action(1, 0), action(2, 0)});
    std::vector<uint8_t> cut = bytes_of(short_list);
    // Byte 4 is the low byte of the count, raised to 5; dropping 8 bytes cuts the second item in
    // half, and byte 0 rewrites the length word from 38 to 30 so create accepts the shorter
    // buffer.
    cut[4] = 5;
    cut.resize(cut.size() - 8);
    cut[0] = static_cast<uint8_t>(cut.size());
    auto truncated = TDFlattenedData::create(cut);
    ASSERT_TRUE(truncated.ok());
    // Only the whole first item comes back; the half item is not read.
    EXPECT_EQ(truncated->readActItem().size(), 1u);
}

} // namespace
} // namespace corvane::driverapi
