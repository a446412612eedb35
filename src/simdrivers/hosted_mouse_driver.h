// The mouse driver model hosted as a driver service: its areas are sealed memfds the host passes to
// clients, its connections are the host's user clients, each with the peer's credentials. Only
// user-client type 0 opens (kIOReturnBadArgument for any other).
//
// A method call that leaves the driver with messages to post calls the wake function, if one is set;
// whoever set it takes the messages later from its run loop (the registry is never called from inside a
// method call).
#pragma once

#include "platform/iokit_host/service_driver.h"
#include "simdrivers/fault_plan.h"
#include "simdrivers/mouse_driver.h"

#include <functional>
#include <memory>

namespace corvane::simdrivers {

class MouseDriverService final : public iokit_host::ServiceDriver {
public:
    // `faults` must outlive the service and its user clients.
    explicit MouseDriverService(FaultPlan& faults, mouse::MouseOptions options = {})
        : driver_(faults, options) {}

    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t type, const iokit_host::PeerCredentials& peer) override;
    void describe(std::vector<std::string>& lines) const override;

    [[nodiscard]] MouseDriver& model() { return driver_; }
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

private:
    MouseDriver driver_;
    std::function<void()> wake_;
};

} // namespace corvane::simdrivers
