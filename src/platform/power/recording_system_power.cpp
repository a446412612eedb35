/*
 * Keeps restart requests without acting on them and chooses the backend for a program.
 * choose_system_power tries logind only on the desktop and otherwise falls back to a
 * RecordingSystemPower whose log writes to standard error.
 */
#include "platform/power/system_power.h"

#include <cstdio>

namespace corvane::power {

base::Status RecordingSystemPower::request_restart() {
    requests_.emplace_back("restart");
    if (log_)
        log_("restart requested (recorded, not done)");
    return base::Status();
}

std::unique_ptr<SystemPower> choose_system_power(bool on_desktop, std::string_view program) {
    std::unique_ptr<SystemPower> power;
    // A logind failure is not reported here; only the "power:" line shows the fallback.
    if (on_desktop)
        if (auto logind = make_logind_system_power(); logind.ok())
            power = std::move(*logind);
    if (!power)
        power =
            std::make_unique<RecordingSystemPower>([name = std::string(program)](const std::string& line) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
            });
    std::fprintf(stderr, "power: %s\n", power->description().c_str());
    return power;
}

} // namespace corvane::power
