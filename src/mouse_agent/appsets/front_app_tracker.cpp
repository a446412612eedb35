#include "mouse_agent/appsets/front_app_tracker.h"

#include "driverapi/app_names.h"
#include "driverapi/requests.h"
#include "platform/ae/process_manager.h"

#include <string>

namespace corvane::mouse_agent {

void FrontAppTracker::check_front_app() {
    const ae::ProcessManager manager(processes_);
    const auto front = manager.get_front_process();
    if (!front)
        return;
    const auto info = manager.get_process_information(*front);
    if (!info)
        return;
    // A process registered without a signature has none of its own, exactly like '????': the name must
    // decide, or it would never be reported after a reset to 0.
    const uint32_t signature = info->signature != 0 ? info->signature : kNoOwnSignature;
    const std::string name = driverapi::app_name_for_driver(info->name);

    if (signature == front_app_.active_app_sig) {
        if (signature != kNoOwnSignature)
            return;
        if (front_app_.active_app_name && *front_app_.active_app_name == name)
            return;
    }
    front_app_.active_app_sig = signature;
    front_app_.active_app_name = name;
    diag_.diag_line("Switching App to " + name, agent_services::kDiagProgress);
    if (const int switched = driverapi::TDDoSwitchApp(channel_, name); switched < 0)
        diag_.diag_printf("%s:TrackDeck Background: the driver did not switch sets (%d)\n",
                          diag_.timestamp().c_str(), switched);
}

} // namespace corvane::mouse_agent
