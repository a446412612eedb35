// Following the frontmost application: on every agent-timer tick while the agent is active, the front
// process is compared with the one last reported, and a change is reported to the driver (TDDoSwitchApp),
// which then applies the application set bound to that process name, or the default set.
//
// An application is reported once when it comes to the front, and again only after another one was in
// front. Applications without a signature of their own ('????', and on this platform also 0) are told
// apart by name. Setting `active_app_sig` to 0 (preference loading, a session switched away) makes the
// next tick report the front application again. Each report writes "Switching App to <name>" to the
// diagnostic log.
//
// A failed process query skips the tick; a failed report is not retried, and leaves a diagnostic line. Names
// are sent as the process source gives them, cut to 255 bytes on a character boundary
// (driverapi/app_names.h).
//
// What it is given must outlive the tracker. Runs on the run loop's thread; no callbacks.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "driverapi/driver_channel.h"
#include "mouse_agent/features/features.h"
#include "mouse_agent/state/frontmost_application.h"
#include "platform/ae/process_source.h"

#include <cstddef>
#include <memory>

namespace corvane::mouse_agent {

// The signature of applications without one of their own.
inline constexpr uint32_t kNoOwnSignature = 0x3F3F3F3F; // '????'

class FrontAppTracker final : public FrontmostAppFeature {
public:
    FrontAppTracker(FrontmostApplication& front_app, driverapi::DriverChannel& channel,
                    agent_services::DiagLog& diag, ae::ProcessSource& processes)
        : front_app_(front_app), channel_(channel), diag_(diag), processes_(processes) {}

    // foregroundAppTimerAction.
    void check_front_app() override;

private:
    FrontmostApplication& front_app_;
    driverapi::DriverChannel& channel_;
    agent_services::DiagLog& diag_;
    ae::ProcessSource& processes_;
};

} // namespace corvane::mouse_agent
