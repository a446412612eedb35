// Background events: how the agent reads the driver's event queue and dispatches each event to the
// module that carries it out.
//
// Reading the queue (`poll_driver_events`) resets the agent timer's poll count, then asks for the next
// event until the driver answers with no event (type 0), a negative result or no valid reply at all: a
// failed read ends silently and the next notification or timer read tries again. Events queued while
// earlier ones are handled are handled in the same read, in queue order.
//
// Dispatch (`handle_driver_event`) writes the event's progress line to the diagnostic log and calls its
// handler; types without an entry (0, 4, 8, 14, 15, above 16) are dropped without a line. Types that
// require a payload do nothing beyond the line when it is empty. Handlers get their own copy of the
// payload, taken before anything else can issue a driver request. A handler's result is not used.
//
// Runs on the run loop's thread; a handler that blocks holds up the rest of the queue.
#pragma once

#include "mouse_agent/state/agent_state.h"

#include <cstdint>
#include <span>

namespace corvane::mouse_agent {

enum class EventHandling { Discard, Handle };

void poll_driver_events(AgentState& state, EventHandling handling);

// `payload` points into the driver's reply area (empty when the event has none).
void handle_driver_event(AgentState& state, int16_t type, std::span<const uint8_t> payload);

} // namespace corvane::mouse_agent
