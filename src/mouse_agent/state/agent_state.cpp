/*
 * Names session states for the log and builds AgentState. The bundle and the wall clock are moved
 * in, and the channel is built from the driver services. Every other member takes the default
 * declared in the header.
 */
#include "mouse_agent/state/agent_state.h"

namespace corvane::mouse_agent {

std::string_view to_string(SessionState state) {
    switch (state) {
    case SessionState::Waiting:
        return "waiting";
    case SessionState::Active:
        return "active";
    case SessionState::Away:
        return "away";
    }
    return "?";
}

AgentState::AgentState(runloop::RunLoop& loop, iokit::DriverServices& driver_services,
                       cf::Preferences& preferences, std::optional<cf::Bundle> main_bundle,
                       agent_services::WallClock wall_clock)
    : loop(loop), driver_services(driver_services), preferences(preferences),
      main_bundle(std::move(main_bundle)), diag(std::move(wall_clock)), channel(driver_services) {}

AgentState::~AgentState() = default;

} // namespace corvane::mouse_agent
