// The build without a logind client: no desktop restart.
#include "platform/power/system_power.h"

namespace corvane::power {

bool logind_power_built() {
    return false;
}

base::Result<std::unique_ptr<SystemPower>> make_logind_system_power() {
    return base::Error(kDesktopPowerUnavailable, "this build has no logind client (libsystemd-dev)");
}

} // namespace corvane::power
