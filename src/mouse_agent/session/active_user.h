// User sessions and the active user: the agent's side of the driver hand-over (session_machine.h), with
// its diagnostic lines and the driver, preference and pane traffic each step needs.
//
// Nothing here fails: a failed write of the active-user record is neither reported nor retried (the
// driver's next claim-again message or the next session change repeats it), and failures while loading
// preferences or sending descriptors do not stop activation. Everything runs on the run loop's thread;
// deactivation runs the loop nested while it waits for the pane's answer.
#pragma once

#include "driverapi/driver_messages.h"
#include "mouse_agent/state/agent_state.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane::mouse_agent {

using ActiveUserChange = driverapi::ActiveUserAction;

// The active-user record (global data item 98): uid, action, two reserved bytes.
inline constexpr std::size_t kActiveUserRecordBytes = 8;
std::array<uint8_t, kActiveUserRecordBytes> active_user_record(int32_t uid, ActiveUserChange change);

// Writes the record for `background_uid`.
void set_active_uid(AgentState& state, ActiveUserChange change);

// A user-identity message from the driver: kCodeUserIdentity (`uid` is now the active user) or
// kCodeClaimAgain.
void handle_UID_event(AgentState& state, uint32_t code, uint64_t uid);

// The session plug-in's handlers: this login session came to the front, or was switched away.
int32_t UserSessionActivatedNotificationHandler(AgentState& state);
int32_t UserSessionDeactivatedNotificationHandler(AgentState& state);

} // namespace corvane::mouse_agent
