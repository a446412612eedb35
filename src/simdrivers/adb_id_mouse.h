// The simulated ADB-id mouse: one driver service per attached mouse of class
// "com_corvane_trackdeck_iokit_ADBID32Mouse", whose only user-client method is the firmware call the agent
// makes once per run. `AdbIdMouse` is the pure model (the calls it took and refused); `AdbIdMouseService`
// hosts it.
//
// User clients open with type 0 only (kIOReturnBadArgument otherwise). Method 0 takes exactly 4 bytes of
// structure input, no scalars and no outputs; any other shape is kIOReturnBadArgument, any other selector
// kIOReturnUnsupported. The service has no memory to map (kIOReturnUnsupported). The firmware call
// changes the mouse, so it is taken only from a peer the user gate lets use the drivers (the mouse
// driver's active user or root); others get kIOReturnNotPrivileged, counted in the dump.
#pragma once

#include "platform/iokit/driver_services.h"
#include "platform/iokit_host/service_driver.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers {

inline constexpr std::string_view kAdbIdMouseClass = "com_corvane_trackdeck_iokit_ADBID32Mouse";
inline constexpr uint32_t kAdbIdMouseUserClientType = 0;
inline constexpr uint32_t kAdbIdFirmwareSelector = 0;
inline constexpr std::size_t kAdbIdFirmwareInputBytes = 4;

// Whether a uid may change the drivers' state.
using UserGate = std::function<bool(uid_t uid)>;

class AdbIdMouse {
public:
    // Without a gate every caller may.
    explicit AdbIdMouse(UserGate gate = {}) : gate_(std::move(gate)) {}
    iokit::MethodResult external_method(const iokit_host::MethodCall& call);

    [[nodiscard]] uint64_t firmware_calls() const { return firmware_calls_; }
    [[nodiscard]] uint64_t refused_calls() const { return refused_calls_; }
    [[nodiscard]] uint64_t not_permitted_calls() const { return not_permitted_calls_; }
    [[nodiscard]] const std::array<uint8_t, kAdbIdFirmwareInputBytes>& last_input() const {
        return last_input_;
    }
    void describe(std::vector<std::string>& lines) const;

private:
    UserGate gate_;
    uint64_t firmware_calls_ = 0;
    uint64_t refused_calls_ = 0;
    uint64_t not_permitted_calls_ = 0;
    std::array<uint8_t, kAdbIdFirmwareInputBytes> last_input_ = {};
};

class AdbIdMouseService final : public iokit_host::ServiceDriver {
public:
    explicit AdbIdMouseService(UserGate gate = {}) : model_(std::move(gate)) {}
    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t type, const iokit_host::PeerCredentials& peer) override;
    void describe(std::vector<std::string>& lines) const override { model_.describe(lines); }

    [[nodiscard]] AdbIdMouse& model() { return model_; }

private:
    AdbIdMouse model_;
};

} // namespace corvane::simdrivers
