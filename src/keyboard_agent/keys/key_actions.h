// What the keyboard's keys do: the fixed keys (browser, media player, launch keys, log out) and the six
// programmable keys, dispatched by the key code the driver reports.
//
// Realisations: URLs open through the workspace's Internet Config stand-in (creator 'KXBK'), that is with
// the desktop's handler; files and applications named by an alias go to the Finder stand-in as an
// open-documents event; browser commands are key sequences posted through the workspace's key poster to
// the browser brought to the front; player commands go through the MediaPlayer port; log out is the
// system process's log-out event, which the Apple-event layer records for the session.
//
// Failed launches and missing applications are silent except for the messages named here. Everything
// runs on the run loop; the player's retry timers are the state's and are cancelled by
// cleanup_iTunes_timer_events.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane::keyboard_agent {

inline constexpr ae::FourCharCode kMediaPlayerEventClass = base::fourcc("hook");
inline constexpr ae::AEEventID kPlayPauseEvent = base::fourcc("PlPs");
inline constexpr ae::AEEventID kPreviousEvent = base::fourcc("Back");
inline constexpr ae::AEEventID kNextEvent = base::fourcc("Next");
inline constexpr ae::AEEventID kStopEvent = base::fourcc("Stop");
inline constexpr ae::AEEventID kFastForwardEvent = base::fourcc("Fast");
inline constexpr ae::AEEventID kRewindEvent = base::fourcc("Rwnd");
inline constexpr ae::AEEventID kResumeEvent = base::fourcc("Resu");
inline constexpr runloop::Duration kMediaRetryInterval = std::chrono::milliseconds(200);
inline constexpr int kMediaRetryTicks = 26;

void kbd_notify_keydown(KbdState& state, const iokit::Service& service, uint8_t code);
void kbd_notify_keyup(KbdState& state, const iokit::Service& service, uint8_t code);
void kbd_handle_programmable_key(KbdState& state, const iokit::Service& service, int key_id, bool down);

void launch_url(KbdState& state, std::string_view url);
void launch_application(KbdState& state, std::span<const uint8_t> alias);
void launch_home_page(KbdState& state);
void launch_email(KbdState& state);
void launch_iTunes(KbdState& state);

// Sends a player command; with `launch` (play/pause only) a player that does not run is opened and the
// command retried every 0.2 s until it is taken or 26 ticks failed.
void send_iTunes_simple_event(KbdState& state, ae::AEEventID event_id, bool launch);
void cleanup_iTunes_timer_events(KbdState& state);

// The browser commands: key sequences to the frontmost (else the first) running browser.
enum class BrowserCommand { Forward, Back, Refresh, Favorites, Stop };
void send_browser_event(KbdState& state, BrowserCommand command);

} // namespace corvane::keyboard_agent
