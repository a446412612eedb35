// The keyboard driver model hosted as a driver service: each open connection is a user client of type 0
// (kIOReturnBadArgument for any other type) that passes its calls, with the caller's credentials, to the
// keyboard. A keyboard has no memory to map (kIOReturnUnsupported).
#pragma once

#include "platform/iokit_host/service_driver.h"
#include "simdrivers/keyboard_driver.h"

#include <memory>

namespace corvane::simdrivers {

class KeyboardDriverService final : public iokit_host::ServiceDriver {
public:
    // `faults` must outlive the service and its user clients.
    KeyboardDriverService(const KeyboardDescription& description, FaultPlan& faults,
                          KeyboardUserGate gate = {})
        : model_(description, faults, std::move(gate)) {}

    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t type, const iokit_host::PeerCredentials& peer) override;
    void describe(std::vector<std::string>& lines) const override { model_.describe(lines); }

    [[nodiscard]] KeyboardDriver& model() { return model_; }
    [[nodiscard]] const KeyboardDriver& model() const { return model_; }

private:
    KeyboardDriver model_;
};

} // namespace corvane::simdrivers
