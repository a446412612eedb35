// The simulated mouse driver's own numbers: the result codes its requests answer with and the limits that
// keep any client from growing its state without bound. README.md beside this header says which request
// answers what.
#pragma once

#include "driverapi/driver_messages.h"

#include <cstddef>
#include <cstdint>

namespace corvane::simdrivers::mouse {

// Request results. Success is kResultDone unless a request answers with a value of its own (an ID, a size,
// a count, an event type, a set index); every failure is negative and leaves the state as it was.
inline constexpr int16_t kResultDone = 1;
inline constexpr int16_t kResultUnknownRequest = -1; // a request code the driver does not know
inline constexpr int16_t kResultNotFound = -2;       // no such response, set, dataspace, item or pop-up menu
inline constexpr int16_t kResultNoRoom = -3;         // one of the limits below was reached
inline constexpr int16_t kResultNotPermitted = -4; // the default set, another user's claim, a write-only item
inline constexpr int16_t kResultInUse = -5;        // a dataspace ID that is already allocated
inline constexpr int16_t kResultBadPayload = -50;  // a length, count, termination or range is wrong

// The messages the driver posts and the background events it raises are the driver's protocol with its
// clients (driverapi/driver_messages.h); the driver posts kMessageBase + code.
using driverapi::kCodeClaimAgain;
using driverapi::kCodeEventsQueued;
using driverapi::kCodeMiceChanged;
using driverapi::kCodeUserIdentity;
using driverapi::kMaxMessageCode;
using driverapi::kMessageBase;
using enum driverapi::BackgroundEventType;

// Defaults of the mouse information.
inline constexpr uint16_t kDefaultVersion = 0x0300;
inline constexpr uint8_t kDefaultStage = 0x01;

// Limits.
inline constexpr std::size_t kMaxMice = 7;
inline constexpr std::size_t kMaxSets = 64; // the default set included
inline constexpr std::size_t kMaxLabelBytes = 31;
inline constexpr std::size_t kMaxAppNameBytes = 127;
inline constexpr std::size_t kMaxSwitchNameBytes = 1023;
inline constexpr std::size_t kMaxResponsesPerSet = 2048;
inline constexpr std::size_t kMaxActionsPerResponse = 256;
inline constexpr std::size_t kMaxDataspacesPerResponse = 16;
// A dataspace the dataspace requests reach: its size must read back as a positive 16-bit result.
inline constexpr std::size_t kMaxAllocatedDataspace = 32767;
inline constexpr std::size_t kMaxCacheBytes = 1024 * 1024;
// Everything a client can make the driver keep: actions, dataspaces, caches.
inline constexpr std::size_t kMaxStoredBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxDescriptors = 256;
inline constexpr std::size_t kMaxEvents = 64;
inline constexpr std::size_t kMaxEventPayload = 65535;
inline constexpr std::size_t kMaxMessages = 256;
inline constexpr std::size_t kMaxLowBatteryEntries = 7;
inline constexpr std::size_t kPerformedLogLines = 32;

} // namespace corvane::simdrivers::mouse
