// The agent's preferences (state/agent_preferences.h) kept by the preference store: the active user's
// tree, loaded from the default file beside the agent's bundle and the user's preference domain, sent to
// the driver through the agent's channel, saved back on request. Loading forgets the remembered
// frontmost application, so that the next timer tick reports it to the driver again. A load that migrated
// a legacy preference file saves at once, so the next load reads the preference file instead.
//
// The store reports its own failures on standard error and never stops the agent. What it is given must
// outlive what this returns; its calls run on the run loop's thread.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "driverapi/driver_channel.h"
#include "mouse_agent/state/agent_preferences.h"
#include "mouse_agent/state/frontmost_application.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"

#include <memory>

namespace corvane::mouse_agent {

// `main_bundle` may be null (no default preferences then).
std::unique_ptr<AgentPreferences> make_agent_prefstore(driverapi::DriverChannel& channel,
                                                       cf::Preferences& preferences,
                                                       const cf::Bundle* main_bundle,
                                                       agent_services::DiagLog& diag,
                                                       FrontmostApplication& front_app);

} // namespace corvane::mouse_agent
