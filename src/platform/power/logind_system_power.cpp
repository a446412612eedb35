// The logind backend: org.freedesktop.login1.Manager.Reboot(interactive = true) on the system bus.
#include "platform/power/system_power.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace corvane::power {
namespace {

// Each call opens its own system-bus connection and releases it before returning, so no bus state
// is kept between requests.
class LogindSystemPower final : public SystemPower {
public:
    base::Status request_restart() override {
        sd_bus* bus = nullptr;
        // A negative return is a negated errno, hence strerror(-opened).
        int opened = sd_bus_open_system(&bus);
        if (opened < 0)
            return base::Error(kDesktopPowerUnavailable,
                               std::string("cannot reach the system bus: ") + std::strerror(-opened));
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", "Reboot", &error, &reply, "b", 1);
        base::Status status;
        if (called < 0) {
            // The bus error's message is preferred; strerror of the negated return covers a
            // failure that carries no named error.
            std::string reason = error.message != nullptr ? error.message : std::strerror(-called);
            // Only access denied, polkit's not-authorized and interactive-authorization-required
            // count as a refusal (kPermErr); any other failure is kIoErr.
            bool refused = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
                           sd_bus_error_has_name(&error, "org.freedesktop.PolicyKit1.Error.NotAuthorized") ||
                           sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED);
            status = base::Error(refused ? base::kPermErr : base::kIoErr, "logind Reboot: " + reason);
        }
        // Freed on success and failure alike, so one exit returns the status.
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return status;
    }
    [[nodiscard]] std::string description() const override { return "logind"; }
};

} // namespace

bool logind_power_built() {
    return true;
}

base::Result<std::unique_ptr<SystemPower>> make_logind_system_power() {
    return std::unique_ptr<SystemPower>(std::make_unique<LogindSystemPower>());
}

} // namespace corvane::power
