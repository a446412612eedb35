// The agent's side of the Apple-event protocol with the mouse pane (protocols/mouse_events.h): the
// requests it serves ('aevt'/'quit' and 'tdkx' 'mnex', 'wprf', 'rdpf', 'gbac', 'minf') and the
// notifications it sends to the pane's host ('UPDt', 'cord', 'bact', and 'bdac', which waits for the
// pane's answer).
//
// The pane's host is the running process with signature 'sprf', else the one with 'CTDT'; with neither,
// notifications are dropped silently and 'bdac' answers false. The transport accepts events only from
// processes of the same user (or root).
//
// Results: handlers return 0 whatever happened, failures show in the reply values, except 'minf', which
// returns -1701 when the event carries no reply and otherwise the result of putting its reply. Handlers
// run only as run-loop callbacks; 'bdac' runs the loop nested until the pane answers, its process dies
// or the loop is stopped.
#pragma once

#include "mouse_agent/state/agent_state.h"
#include "platform/ae/apple_event.h"

#include <cstdint>

namespace corvane::mouse_agent {

// Registers the agent as 'CTKX' (once) and installs its handlers in the protocol's order. 0, or the
// code of the first step that failed.
int32_t install_apple_event_handlers(AgentState& state);

// The handlers.
int32_t QuitAppleEventHandler(AgentState& state, const ae::AppleEvent& event, ae::AppleEvent& reply);
int32_t MenuExtraAppleEventHandler(AgentState& state, const ae::AppleEvent& event, ae::AppleEvent& reply);
int32_t WritePrefsEventHandler(AgentState& state, const ae::AppleEvent& event, ae::AppleEvent& reply);
int32_t RestoreDefaultPrefsEventHandler(AgentState& state, const ae::AppleEvent& event,
                                        ae::AppleEvent& reply);
int32_t GetBackgroundAppActiveEventHandler(AgentState& state, const ae::AppleEvent& event,
                                           ae::AppleEvent& reply);
int32_t GetMouseInfoEventHandler(AgentState& state, const ae::AppleEvent& event, ae::AppleEvent& reply);

// An event of the class and ID addressed to the pane's host; false when no host runs (or the agent has
// not registered).
bool make_cp_apple_event(AgentState& state, ae::AEEventClass event_class, ae::AEEventID event_id,
                         ae::AppleEvent& event);

// 'UPDt', 'cord', 'bact': sent without reply, at high priority.
void update_mice(AgentState& state);
void send_chord_ae_to_cp(AgentState& state);
void send_bkg_activate_ae_to_cp(AgentState& state);
// 'bdac': true exactly when the pane answered 1 (write the preferences now).
bool send_bkg_deactivate_ae_to_cp(AgentState& state);

} // namespace corvane::mouse_agent
