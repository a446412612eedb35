// The agent's link to the driver: attaching (the start-up steps that need the driver), noticing that the
// driver went away, and attaching again when a driver service appears.
//
// The driver is lost when its service is terminated (the interest notification's "terminated" message),
// when the host closes the notification port (the daemon died), or when a request finds its connection
// closed. The agent then says so once (standard error and the diagnostic log), releases the connection,
// ports and preferences, stops being active, and waits: for a first-match notification of the driver's
// class while the registry answers, else by trying the registry again every kDriverRetryInterval. When a
// driver appears it runs the start-up steps again (version check, active-user claim while its session is
// active; the driver's answer loads the preferences into it).
//
// Results: `attach_driver` returns 0 or the code of the failed start-up step (agent_state.h) with its
// message on standard error. Callbacks run only from the run loop; losing and re-attaching never happen
// inside a notification port's dispatch (they are deferred to a zero-delay timer).
#pragma once

#include "mouse_agent/state/agent_state.h"

#include <chrono>
#include <cstdint>

namespace corvane::mouse_agent {

// How often a waiting agent tries to reach the registry when it cannot.
inline constexpr runloop::Duration kDriverRetryInterval = std::chrono::seconds(2);

// What start-up does when no driver can be reached: fail with -10010, or carry on and wait for one.
enum class MissingDriver { Fail, Wait };

// Whether the registry answers and holds a driver service, asked without a message.
bool driver_service_present(AgentState& state);

// Connects, discards the events queued before, registers for the driver's messages and checks its
// version. On failure everything of the driver is released again.
int32_t attach_driver(AgentState& state);

// The master port, the notification port as a run-loop source, and the interest notification on the
// driver's service.
int32_t register_event_notifications(AgentState& state);

// Starts waiting for a driver service (start-up without a driver, or after losing it).
void wait_for_driver(AgentState& state);

// Something suggests the driver went away or came back: the link is checked from the run loop.
void check_driver_link_soon(AgentState& state);

// Releases the driver's connection, notifications and waits (at shutdown).
void release_driver(AgentState& state);

} // namespace corvane::mouse_agent
