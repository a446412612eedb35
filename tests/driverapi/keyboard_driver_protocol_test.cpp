/*
 * Checks the keyboard driver's protocol helpers against fixed numbers. decode_key_message accepts
 * only words in the keyboard driver's subsystem 0x523 and splits them into a command and a key
 * code, and keyboard_message builds such words. The behaviour helpers encode a reported key as
 * 0x0300 plus its code (22 gives 0x0316). keyboard_device_info writes and reads back a 20-byte
 * little-endian record.
 */
#include "driverapi/keyboard_driver_protocol.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace corvane::driverapi::keyboard {
namespace {

static_assert(std::endian::native == std::endian::little, "the expected bytes below are little-endian");

TEST(KeyboardDriverProtocol, OnlyTheKeyboardDriversWordsDecode) {
    struct Case {
        uint32_t word;
        std::optional<KeyMessage> message;
    };
    // The key code sits in the low byte and the command in the six bits above it: 0xF948C116
    // carries command bits 1 and code 0x16, which is 22.
    const Case cases[] = {
        {0xF948C116u, KeyMessage{kCommandKeyDown, 22}},
        {0xF948C016u, KeyMessage{kCommandKeyUp, 22}},
        {0xF948C500u, KeyMessage{kCommandFLockOn, 0}},
        {0xF948C600u, KeyMessage{kCommandFLockOff, 0}},
        {0xF948FFFFu, KeyMessage{0x3F, 0xFF}},        // the highest command and code
        {0xFBFFFFFFu, std::nullopt},                  // in range, but subsystem 0xFFF
        {0xF9488000u + 4095, std::nullopt},           // the mouse driver's subsystem 0x522
        {0xE0000010u, std::nullopt},                  // the service went away
        {0xF7FFFFFFu, std::nullopt},                  // below the range
        {0xFC000000u | (0x523u << 14), std::nullopt}, // system field 0x3F
    };
    for (const Case& test : cases)
        EXPECT_EQ(decode_key_message(test.word), test.message) << std::hex << test.word;
    EXPECT_EQ(keyboard_message(kCommandKeyDown, 70), 0xF948C146u);
    EXPECT_EQ(decode_key_message(keyboard_message(kCommandKeyUp, 255)), (KeyMessage{kCommandKeyUp, 255}));
}

TEST(KeyboardDriverProtocol, BehavioursAndProgrammableKeysHaveTheDriversNumbers) {
    EXPECT_EQ(report_key_behaviour(22), 0x0316u);
    EXPECT_EQ(reported_key_code(0x0300), 0);
    EXPECT_EQ(reported_key_code(0x03FF), 0xFF);
    EXPECT_EQ(reported_key_code(0x0400), std::nullopt);
    EXPECT_EQ(reported_key_code(kBehaviourEject), std::nullopt);
    for (uint32_t value : {0x0300u, 0x0344u, 0x03FFu, 0x0112u, 0x07F0u})
        EXPECT_TRUE(valid_behaviour(value)) << std::hex << value;
    // Each refused value lies just past an accepted one, and 0x10300 shows that bits above 16 are
    // checked too.
    for (uint32_t value : {0u, 0x02FFu, 0x0400u, 0x0111u, 0x07F1u, 0x10300u})
        EXPECT_FALSE(valid_behaviour(value)) << std::hex << value;

    // Key IDs 0 to 5: their codes and selectors; every selector 0x2100 to 0x2105 belongs to one key.
    const uint8_t codes[] = {22, 16, 12, 69, 70, 68};
    const uint32_t selectors[] = {0x2101, 0x2102, 0x2105, 0x2103, 0x2104, 0x2100};
    uint32_t seen = 0;
    for (std::size_t key = 0; key < kProgrammableKeys.size(); ++key) {
        EXPECT_EQ(kProgrammableKeys[key].code, codes[key]) << key;
        EXPECT_EQ(kProgrammableKeys[key].selector, selectors[key]) << key;
        // Each selector sets the bit at its distance from kSelectorKeyBehaviourFirst; reaching
        // 0x3F needs six distinct bits, so no two keys share a selector.
        seen |= 1u << (kProgrammableKeys[key].selector - kSelectorKeyBehaviourFirst);
    }
    EXPECT_EQ(seen, 0x3Fu);
}

TEST(KeyboardDriverProtocol, DeviceInfoHasItsOffsetsAndRoundTrips) {
    keyboard_device_info info;
    info.interface_version = 0x0110;
    info.driver_version = 0x0182;
    info.driver_beta_version = 3;
    info.hardware_version = 0x0204;
    info.hardware_beta_version = 5;
    info.keybd_type = 4;
    info.flags = 0xA1B2C3D4;
    info.keyboardID = 300;
    base::ByteWriter writer;
    info.write_to(writer);
    const std::vector<uint8_t> bytes = std::move(writer).take();
    ASSERT_EQ(bytes.size(), keyboard_device_info::kSize);
    auto u16_at = [&](std::size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32_at = [&](std::size_t at) { return static_cast<uint32_t>(u16_at(at) | u16_at(at + 2) << 16); };
    // The record starts with its own size, 20, and byte 7 is written as zero.
    EXPECT_EQ(u16_at(0), 20);
    EXPECT_EQ(u16_at(2), 0x0110);
    EXPECT_EQ(u16_at(4), 0x0182);
    EXPECT_EQ(bytes[6], 3);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(u16_at(8), 0x0204);
    EXPECT_EQ(bytes[10], 5);
    EXPECT_EQ(bytes[11], 4);
    EXPECT_EQ(u32_at(12), 0xA1B2C3D4u);
    EXPECT_EQ(u32_at(16), 300u);

    base::ByteReader reader(bytes);
    EXPECT_EQ(keyboard_device_info::read_from(reader), info);
    // done() shows that read_from consumed exactly the bytes write_to produced.
    EXPECT_TRUE(reader.done());
}

} // namespace
} // namespace corvane::driverapi::keyboard
