// The in-process driver-services backend: a ServiceRegistry in the calling process, reached through the
// same client interfaces as the driver host. It is the port's fake, always built, for tests that run
// drivers without a host process; a program only gets it by asking for it.
//
// It behaves as the socket backend does where a client can tell: areas are the drivers' sealed memfds
// mapped a second time, notices are queued and delivered only by the notification port's `dispatch`,
// connections of a terminated service fail from then on (kIOReturnNotAttached), and closing a connection
// destroys its user client. Calls run the drivers synchronously on the caller's thread.
//
// The registry must outlive this backend and everything obtained through it.
#pragma once

#include "platform/iokit/driver_services.h"
#include "platform/iokit_host/service_registry.h"

#include <memory>

namespace corvane::iokit_host {

enum class HostAvailability { Available, Unavailable };

class InProcessDriverServices final : public iokit::DriverServices {
public:
    explicit InProcessDriverServices(ServiceRegistry& registry);

    base::Result<std::unique_ptr<iokit::MasterPort>> master_port() override;

    // Unavailable: master ports fail with kIOReturnNotFound, as when no host runs.
    void set_availability(HostAvailability availability) { availability_ = availability; }

private:
    ServiceRegistry& registry_;
    HostAvailability availability_ = HostAvailability::Available;
};

} // namespace corvane::iokit_host
