// The 'kdkx' protocol between the keyboard agent (signature 'KXBK') and the keyboard pane. The pane asks
// every request with a wait for the reply; every reply carries the result as '----' ('shor': 1 when
// nothing was done, else the status of the handler's last parameter access, 0 for success). The
// agent's one notification, 'UPDt', goes to System Preferences ('sprf'), else to 'KXWT'.
//
// Records ('kinf', 'dinf') travel as raw bytes in the agent's host byte order.
#pragma once

#include "protocols/event_table.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::protocols::keyboard {

using base::fourcc;

inline constexpr ae::AEEventClass kEventClass = fourcc("kdkx");

inline constexpr ae::FourCharCode kAgentSignature = fourcc("KXBK");
inline constexpr ae::FourCharCode kSystemPreferencesSignature = fourcc("sprf");
inline constexpr ae::FourCharCode kFallbackHostSignature = fourcc("KXWT");

inline constexpr ae::AEEventID kGetKeyURLEvent = fourcc("gurl");
inline constexpr ae::AEEventID kSetKeyURLEvent = fourcc("surl");
inline constexpr ae::AEEventID kGetKeyFileEvent = fourcc("gfil");
inline constexpr ae::AEEventID kSetKeyFileEvent = fourcc("sfil");
inline constexpr ae::AEEventID kGetKeyTypeEvent = fourcc("gtyp");
inline constexpr ae::AEEventID kSetKeyTypeEvent = fourcc("styp");
inline constexpr ae::AEEventID kGetKeyboardInfoEvent = fourcc("gkdi");
inline constexpr ae::AEEventID kGetKeyboardDeviceInfoEvent = fourcc("gkdd");
inline constexpr ae::AEEventID kGetScrollSpeedEvent = fourcc("gspd");
inline constexpr ae::AEEventID kSetScrollSpeedEvent = fourcc("sspd");
inline constexpr ae::AEEventID kGetFLockAtStartupEvent = fourcc("gflk");
inline constexpr ae::AEEventID kSetFLockAtStartupEvent = fourcc("sflk");
inline constexpr ae::AEEventID kUpdateKeyboardsEvent = fourcc("UPDt");

inline constexpr ae::AEKeyword kKeyIdKeyword = fourcc("keyi");
inline constexpr ae::AEKeyword kURLKeyword = fourcc("urls");
inline constexpr ae::AEKeyword kFileAliasKeyword = fourcc("fila");
inline constexpr ae::AEKeyword kActionTypeKeyword = fourcc("atyp");
inline constexpr ae::AEKeyword kKeyboardInfoKeyword = fourcc("kinf");
inline constexpr ae::AEKeyword kDeviceIndexKeyword = fourcc("kdid");
inline constexpr ae::AEKeyword kDeviceInfoKeyword = fourcc("dinf");
inline constexpr ae::AEKeyword kScrollSpeedKeyword = fourcc("sspd");
inline constexpr ae::AEKeyword kFLockKeyword = fourcc("flck");

// The result a reply starts with: nothing done.
inline constexpr int16_t kNothingDone = 1;
inline constexpr std::size_t kKeyboardInfoSize = 68;
inline constexpr std::size_t kDeviceInfoSize = 20;

// In the order the agent installs its handlers.
std::span<const EventEntry> events();

} // namespace corvane::protocols::keyboard
