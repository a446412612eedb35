// Restarting the computer, as a port: the updater asks for a restart when an update needed one and the
// person agreed. The platform's restart request to the system process stands here for:
//
//   LogindSystemPower     logind's Reboot over the system bus (sd-bus), interactive, so polkit decides
//                         whether this user may restart and may ask for a password (desktop only)
//   RecordingSystemPower  writes what it was asked to its log line instead (tests and headless runs)
//
// Only a program's main chooses. Errors: kDesktopPowerUnavailable when the build has no logind client
// or the bus cannot be reached; kPermErr when logind or polkit refuse; kIoErr for any other failure of
// the call (the context names the bus error). No callbacks.
#pragma once

#include "platform/base/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::power {

inline constexpr int32_t kDesktopPowerUnavailable = -4981;

class SystemPower {
public:
    virtual ~SystemPower() = default;
    // Asks the system to restart; success means the request was accepted, not that it happened yet.
    virtual base::Status request_restart() = 0;
    // "logind" or "recording", for the program's first lines.
    [[nodiscard]] virtual std::string description() const = 0;
};

class RecordingSystemPower final : public SystemPower {
public:
    // Each request is kept and handed to `log` as one line ("restart requested (recorded, not done)").
    explicit RecordingSystemPower(std::function<void(const std::string& line)> log = {})
        : log_(std::move(log)) {}

    base::Status request_restart() override;
    [[nodiscard]] std::string description() const override { return "recording"; }
    [[nodiscard]] const std::vector<std::string>& requests() const { return requests_; }

private:
    std::function<void(const std::string& line)> log_;
    std::vector<std::string> requests_;
};

// Whether this build has the logind backend.
bool logind_power_built();
// The logind backend (kDesktopPowerUnavailable in a build without it).
base::Result<std::unique_ptr<SystemPower>> make_logind_system_power();

// What a program with windows uses: logind when `on_desktop` and it can be reached, else the recording
// backend, whose lines go to standard error as "<program>: <line>". Writes "power: <description>" there.
std::unique_ptr<SystemPower> choose_system_power(bool on_desktop, std::string_view program);

} // namespace corvane::power
