// The seams' stand-ins until their modules land: every request is written to the diagnostic log as
// "<time stamp>:TrackDeck Background: not built yet: <request>" (formatted category) and nothing else
// happens. Payloads are described by their size only, never by their contents.
//
// Launching and pasting, the menus, the low-battery alerts, the menu-bar extra, the login item and the
// frontmost application have their modules (launch/, menus/, battery/, menu_extra/, login/, appsets/):
// `logging_features` leaves those seams empty for main to fill.
//
// The log must outlive the features. No callbacks.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "mouse_agent/features/features.h"

namespace corvane::mouse_agent {

Features logging_features(agent_services::DiagLog& diag);

} // namespace corvane::mouse_agent
