// The mouse driver model hosted as a driver service: its areas are sealed memfds the host passes to
// clients, its connections are the host's user clients. Only user-client type 0 opens
// (kIOReturnBadArgument for any other).
#pragma once

#include "platform/iokit_host/service_driver.h"
#include "simdrivers/fault_plan.h"
#include "simdrivers/mouse_driver.h"

#include <memory>

namespace corvane::simdrivers {

class MouseDriverService final : public iokit_host::ServiceDriver {
public:
    // `faults` must outlive the service and its user clients.
    explicit MouseDriverService(FaultPlan& faults) : driver_(faults) {}

    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t type, const iokit_host::PeerCredentials& peer) override;
    void describe(std::vector<std::string>& lines) const override;

    [[nodiscard]] MouseDriver& model() { return driver_; }

private:
    MouseDriver driver_;
};

} // namespace corvane::simdrivers
