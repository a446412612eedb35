/*
 * Checks the message words the mouse driver and its clients share: driver_message builds a word
 * from an event code, and driver_message_code takes it apart, refusing words from other subsystems
 * or with another system field. The event-type and ActiveUserAction constants are checked against
 * fixed numbers.
 */
#include "driverapi/driver_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace corvane::driverapi {
namespace {

TEST(DriverMessages, OnlyTheMouseDriversWordsCarryAnEventCode) {
    struct Case {
        uint32_t word;
        std::optional<uint32_t> code;
    };
    // The code takes the low 14 bits (0xF948BFFF yields 0x3FFF), so one step past that changes the
    // subsystem field, and 0xF948C000 is no longer a mouse driver word.
    const Case cases[] = {
        {0xF9488000u + 14, 14u},         {0xF9488000u + 4095, 4095u}, {0xF9488000u, 0u},
        {0xF948BFFFu, 0x3FFFu},          {0xF948C000u, std::nullopt}, // subsystem 0x523
        {0xF9484000u + 5, std::nullopt},                              // subsystem 0x521
        {0xE0000010u, std::nullopt},                                  // the service-terminated message
        {0xFD488000u + 5, std::nullopt},                              // system field 0x3F
    };
    for (const auto& item : cases)
        EXPECT_EQ(driver_message_code(item.word), item.code) << std::hex << item.word;
}

// The numbers the driver and its clients agree on.
TEST(DriverMessages, WordsAndCodesHaveTheDriversValues) {
    EXPECT_EQ(driver_message(kCodeUserIdentity), 0xF948800Eu);
    EXPECT_EQ(driver_message(kCodeClaimAgain), 0xF948800Fu);
    EXPECT_EQ(driver_message(kCodeEventsQueued), 0xF9488FFFu);
    EXPECT_EQ(driver_message(kCodeMiceChanged), 0xF9488005u);
    // kMaxMessageCode survives the round trip, so it fits in the code field.
    EXPECT_EQ(driver_message_code(driver_message(kMaxMessageCode)), kMaxMessageCode);
    const int16_t types[] = {kEventLaunchFile, kEventLaunchUrl,       kEventGetCurrentUrl,
                             kEventUpdateMice, kEventHomePage,        kEventChord,
                             kEventPasteText,  kEventLowBatteryTimes, kEventLowBatteryAlert,
                             kEventAppMenu,    kEventPopupMenu,       kEventHorizontalScrolling};
    const int16_t expected[] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 16};
    EXPECT_TRUE(std::equal(std::begin(types), std::end(types), std::begin(expected), std::end(expected)));
    EXPECT_EQ(static_cast<uint16_t>(ActiveUserAction::Release), 1);
    EXPECT_EQ(static_cast<uint16_t>(ActiveUserAction::Claim), 2);
}

} // namespace
} // namespace corvane::driverapi
