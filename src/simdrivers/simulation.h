// The simulated machine the daemon serves: a service registry with the simulated drivers published in
// it, and the faults a test arms. Used by corvane-simdriverd behind its sockets, and by tests directly
// through the in-process driver-services backend.
//
// The mouse driver service is published at construction. Terminating and publishing it again gives a new
// service (a new registry id) with fresh driver state, as when a driver is unloaded and loaded. Faults
// belong to the machine, not to one service: they survive that. Single-threaded.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit_host/service_registry.h"
#include "simdrivers/fault_plan.h"
#include "simdrivers/mouse_driver.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::simdrivers {

class MouseDriverService;

class Simulation {
public:
    Simulation();
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    [[nodiscard]] iokit_host::ServiceRegistry& registry() { return registry_; }
    [[nodiscard]] FaultPlan& faults() { return faults_; }

    [[nodiscard]] std::optional<iokit::Service> mouse_service() const { return mouse_service_; }
    // The published mouse driver's model, or null while none is published.
    [[nodiscard]] MouseDriver* mouse();

    // Fails with kIOReturnExclusiveAccess while a mouse service is published.
    base::Result<iokit::Service> publish_mouse();
    // Fails with kIOReturnNoDevice while none is published.
    base::Status terminate_mouse();
    base::Status post_mouse_message(uint32_t message_type, uint64_t argument);

    // The registry's lines, then the armed faults.
    [[nodiscard]] std::vector<std::string> describe() const;

private:
    FaultPlan faults_;
    // Declared after the faults, which the drivers use until the registry is gone.
    iokit_host::ServiceRegistry registry_;
    std::shared_ptr<MouseDriverService> mouse_driver_;
    std::optional<iokit::Service> mouse_service_;
};

} // namespace corvane::simdrivers
