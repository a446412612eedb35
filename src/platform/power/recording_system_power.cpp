#include "platform/power/system_power.h"

namespace corvane::power {

base::Status RecordingSystemPower::request_restart() {
    requests_.emplace_back("restart");
    if (log_)
        log_("restart requested (recorded, not done)");
    return base::Status();
}

} // namespace corvane::power
