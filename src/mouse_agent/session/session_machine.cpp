/*
 * Maps a session state and an event to the next state and the action the agent must take, with no
 * side effects, and names events and actions for the log lines.
 */
#include "mouse_agent/session/session_machine.h"

namespace corvane::mouse_agent {

SessionTransition session_transition(SessionState state, SessionEvent event) {
    using enum SessionState;
    switch (event) {
    // Example: from Waiting or Away this gives {Waiting, Claim}, and from Active it gives {Active,
    // Claim}.
    case SessionEvent::SessionActivated:
        // An agent already serving stays active: only the driver's confirmation changes that.
        return {state == Active ? Active : Waiting, SessionAction::Claim};
    case SessionEvent::SessionDeactivated:
        return {Away, SessionAction::Deactivate};
    case SessionEvent::OwnUserConfirmed:
        // The driver chose this user while the session is not in front: give it back.
        return state == Away ? SessionTransition{Away, SessionAction::Release}
                             : SessionTransition{Active, SessionAction::Activate};
    // Another user taking the driver changes nothing here; a Waiting agent stays Waiting until its
    // own user is confirmed.
    case SessionEvent::OtherUserConfirmed:
        return {state, SessionAction::None};
    // An Away agent ignores the driver's request. Waiting and Active agents claim again without
    // changing state.
    case SessionEvent::ClaimRequested:
        return {state, state == Away ? SessionAction::None : SessionAction::Claim};
    }
    // Reached only for a value outside the enumeration; it keeps the state and does nothing.
    return {state, SessionAction::None};
}

std::string_view to_string(SessionEvent event) {
    switch (event) {
    case SessionEvent::OwnUserConfirmed:
        return "own user confirmed";
    case SessionEvent::OtherUserConfirmed:
        return "other user confirmed";
    case SessionEvent::ClaimRequested:
        return "claim requested";
    case SessionEvent::SessionActivated:
        return "session activated";
    case SessionEvent::SessionDeactivated:
        return "session deactivated";
    }
    return "?";
}

std::string_view to_string(SessionAction action) {
    switch (action) {
    case SessionAction::None:
        return "none";
    case SessionAction::Claim:
        return "claim";
    case SessionAction::Release:
        return "release";
    case SessionAction::Activate:
        return "activate";
    case SessionAction::Deactivate:
        return "deactivate";
    }
    return "?";
}

} // namespace corvane::mouse_agent
