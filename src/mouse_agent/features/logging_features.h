// The features' starting point for main: every seam has its module now (launch/, menus/, battery/,
// url_capture/, menu_extra/, login/, appsets/), so `logging_features` leaves them all empty for main to
// fill. No callbacks.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "mouse_agent/features/features.h"

namespace corvane::mouse_agent {

Features logging_features(agent_services::DiagLog& diag);

} // namespace corvane::mouse_agent
