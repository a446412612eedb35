// The mouse agent's process life: start-up in its fixed order, the registration for the driver's
// messages and how a message is decoded, the agent timer, and the ordered shutdown. main.cpp runs them:
// set-up, then (only when it returned 0) the run loop until the quit event or SIGTERM/SIGINT, then always
// the shutdown.
//
// Start-up results: 0, or the code of the first step that failed: -10010 (no driver), -10011 (driver
// version mismatch), -10021 to -10024 (driver notifications), or the Apple-event layer's code; each with
// its message on standard error. The shutdown copes with every partly built state.
//
// Callbacks: `td_notify` and `agent_timer_tick` run only from the run loop, which start-up registers
// them with; they are public so tests can drive them in-process.
#pragma once

#include "mouse_agent/core/driver_link.h"
#include "mouse_agent/state/agent_state.h"

#include <cstdint>

namespace corvane::mouse_agent {

// The timer: first tick 1.0 s after installation, then every 0.2 s; the queue is read after 50 ticks
// without a read.
inline constexpr runloop::Duration kTimerFirstFire = std::chrono::seconds(1);
inline constexpr runloop::Duration kTimerInterval = std::chrono::milliseconds(200);
inline constexpr int16_t kPollFallbackTicks = 50;

inline constexpr char kDiagnosticsDomain[] = "com.corvane.trackdeck.background.diags";
inline constexpr char kDiagnosticsFileName[] = "TDBkgnd_Diags.txt";

// `missing`: whether an unreachable driver ends start-up (-10010) or the agent waits for one
// (driver_link.h).
int32_t setup_backgroundapp(AgentState& state, MissingDriver missing = MissingDriver::Fail);
// The diagnostic log's close result.
int cleanup_backgroundapp(AgentState& state);

// The general-interest callback (message words of driverapi/driver_messages.h): the user-identity and
// claim-again codes in any state, others only while active; the service's termination loses the driver
// (driver_link.h).
void td_notify(AgentState& state, uint32_t message_type, uint64_t argument);

void agent_timer_tick(AgentState& state);

} // namespace corvane::mouse_agent
