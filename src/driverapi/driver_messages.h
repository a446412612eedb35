// What the mouse driver tells its clients outside the request/reply exchange: the general-interest
// message words it posts on its service, the background events it queues for the agent, and the
// actions of the active-user record (global data item 98) with which an agent claims or releases it.
// The agent decodes these and the simulated driver produces them; both take the numbers from here.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane::driverapi {

// A message word: bits 31-26 the system field, bits 25-14 the mouse driver's subsystem, bits 13-0 the
// code. Words whose system or subsystem field differ are not the mouse driver's.
inline constexpr uint32_t kMessageSystemField = 0x3E;
inline constexpr uint32_t kMessageSubsystem = 0x522;
inline constexpr uint32_t kMaxMessageCode = 0x3FFF;
inline constexpr uint32_t kMessageBase = (kMessageSystemField << 26) | (kMessageSubsystem << 14);
static_assert(kMessageBase == 0xF9488000);

// Message codes with a meaning of their own; any other code is a background event type delivered at once,
// without payload.
enum MessageCode : uint32_t {
    kCodeMiceChanged = 5,     // the attached mice changed (background event 5 delivered at once)
    kCodeUserIdentity = 14,   // the argument's user is now the driver's active user
    kCodeClaimAgain = 15,     // every agent should claim the driver again
    kCodeEventsQueued = 4095, // background events wait in the queue
};

constexpr uint32_t driver_message(uint32_t code) {
    return kMessageBase + code;
}

// The code of a mouse-driver message word, or nothing for another sender's word.
constexpr std::optional<uint32_t> driver_message_code(uint32_t message_type) {
    if ((message_type >> 26) != kMessageSystemField || ((message_type >> 14) & 0xFFF) != kMessageSubsystem)
        return std::nullopt;
    return message_type & kMaxMessageCode;
}

// Background event types: the result of GetNextBackgroundEvent (0 when the queue is empty) or a message
// code other than those above. Types 4, 8, 14 and 15 and those above 16 carry nothing for the agent.
enum BackgroundEventType : int16_t {
    kEventNone = 0,
    kEventLaunchFile = 1,    // payload: the alias record of the file
    kEventLaunchUrl = 2,     // payload: the URL text
    kEventGetCurrentUrl = 3, // payload: the preset button's id (2 bytes)
    kEventUpdateMice = 5,
    kEventHomePage = 6,
    kEventChord = 7,
    kEventPasteText = 9, // payload: the text
    kEventLowBatteryTimes = 10,
    kEventLowBatteryAlert = 11,
    kEventAppMenu = 12,
    kEventPopupMenu = 13,
    kEventHorizontalScrolling = 16,
};
static_assert(kCodeMiceChanged == static_cast<uint32_t>(kEventUpdateMice));

// The action field of the active-user record.
enum class ActiveUserAction : uint16_t { Release = 1, Claim = 2 };

} // namespace corvane::driverapi
