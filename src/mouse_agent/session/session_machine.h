// The hand-over of the driver between the agents of several logged-in users, as one transition
// function: where the agent stands (SessionState), what happened, and what the agent must do.
//
// The driver serves one user at a time. An agent whose session comes to the front claims the driver; the
// driver confirms with a user-identity event for that user (code 14), on which the agent activates. An
// agent whose session goes away asks the pane whether to save, then releases the driver. The driver may
// ask every agent to claim it again (code 15). Pure: no state of its own, no callbacks.
#pragma once

#include "mouse_agent/state/agent_state.h"

#include <string_view>

namespace corvane::mouse_agent {

enum class SessionEvent {
    OwnUserConfirmed,   // code 14 for this agent's user
    OtherUserConfirmed, // code 14 for another user
    ClaimRequested,     // code 15
    SessionActivated,   // this login session came to the front
    SessionDeactivated, // this login session was switched away
};

enum class SessionAction {
    None,
    Claim,      // write the active-user record with "make this user active"
    Release,    // write it with "this user is no longer active"
    Activate,   // load the preferences, send the device descriptors once per run, tell the pane
    Deactivate, // ask the pane whether to save, save if told to, then release
};

struct SessionTransition {
    SessionState next;
    SessionAction action;
    friend bool operator==(const SessionTransition&, const SessionTransition&) = default;
};

SessionTransition session_transition(SessionState state, SessionEvent event);

std::string_view to_string(SessionEvent event);
std::string_view to_string(SessionAction action);

} // namespace corvane::mouse_agent
