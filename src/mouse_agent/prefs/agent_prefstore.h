// The agent's preferences (state/agent_preferences.h) kept by the preference store: the active user's
// tree, loaded from the default file beside the agent's bundle and the user's preference domain, sent to
// the driver through the agent's channel, saved back on request. Loading forgets the remembered
// frontmost application, so that the next timer tick reports it to the driver again.
//
// The store reports its own failures on standard error and never stops the agent. The state must outlive
// what this returns; its calls run on the run loop's thread.
#pragma once

#include "mouse_agent/state/agent_preferences.h"
#include "mouse_agent/state/agent_state.h"

#include <memory>

namespace corvane::mouse_agent {

std::unique_ptr<AgentPreferences> make_agent_prefstore(AgentState& state);

} // namespace corvane::mouse_agent
