// Start-up, the keyboard services coming and going, their messages, session changes and shutdown.
//
// Start-up order: message level and agent flag 0x1; the session plug-in; the quit handler; key data and
// preferences; the version record; the request handlers and the F-Lock images; the master port (-10001)
// and the notification port (-10002); first-match notifications for the four service classes in order,
// taking the services already present; the battery timer. Everything after runs from the run loop.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

namespace corvane::keyboard_agent {

int32_t setup_backgroundapp(KbdState& state);
void cleanup_backgroundapp(KbdState& state);

// Match handling of one service of a kind.
void service_matched(KbdState& state, const iokit::Service& service, ServiceKind kind);
// 1 when the service was added to the list.
int add_keybd_device(KbdState& state, const iokit::Service& service, ServiceKind kind);
void remove_keybd_device(KbdState& state, const iokit::Service& service);
void release_device_list(KbdState& state);

// A general-interest message of a listed service.
void kbd_notify(KbdState& state, const iokit::Service& service, uint32_t message_type);

void UserSessionActivatedNotificationHandler(KbdState& state);
void UserSessionDeactivatedNotificationHandler(KbdState& state);

} // namespace corvane::keyboard_agent
