// The 'tdkx' protocol between the mouse agent and the mouse pane, with the standard quit event the agent
// also takes. Requests go to the agent (signature 'CTKX'); notifications go to the pane's host: System
// Preferences ('sprf'), else the stand-alone host ('CTDT').
#pragma once

#include "protocols/event_table.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::protocols::mouse {

using base::fourcc;

inline constexpr ae::AEEventClass kEventClass = fourcc("tdkx");

inline constexpr ae::FourCharCode kAgentSignature = fourcc("CTKX");
inline constexpr ae::FourCharCode kSystemPreferencesSignature = fourcc("sprf");
inline constexpr ae::FourCharCode kStandaloneHostSignature = fourcc("CTDT");

// The preference domain both sides read: the pane's settings, the low-battery times, whether the
// menu-bar extra is hidden ("keyHideMenuExtra").
inline constexpr char kPanePreferencesDomain[] = "com.corvane.trackdeck.prefpane";

// Requests.
inline constexpr ae::AEEventID kMenuExtraEvent = fourcc("mnex");
inline constexpr ae::AEEventID kWritePrefsEvent = fourcc("wprf");
inline constexpr ae::AEEventID kRestoreDefaultPrefsEvent = fourcc("rdpf");
inline constexpr ae::AEEventID kGetBackgroundAppActiveEvent = fourcc("gbac");
inline constexpr ae::AEEventID kGetMouseInfoEvent = fourcc("minf");
// Notifications.
inline constexpr ae::AEEventID kUpdateMiceEvent = fourcc("UPDt");
inline constexpr ae::AEEventID kChordEvent = fourcc("cord");
inline constexpr ae::AEEventID kBackgroundActivatedEvent = fourcc("bact");
inline constexpr ae::AEEventID kBackgroundDeactivatedEvent = fourcc("bdac");

inline constexpr ae::AEKeyword kDataKeyword = fourcc("data");
inline constexpr ae::AEKeyword kMouseInfoKeyword = fourcc("mous");

// What 'rdpf' restores.
inline constexpr int16_t kRestoreButtons = 1;
inline constexpr int16_t kRestoreAcceleration = 2;

// The size of the 'mous' reply: the mouse_version_info record.
inline constexpr std::size_t kMouseInfoSize = 180;

// In the order the agent installs its handlers.
std::span<const EventEntry> events();

} // namespace corvane::protocols::mouse
