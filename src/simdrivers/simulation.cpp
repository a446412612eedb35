#include "simdrivers/simulation.h"

#include "simdrivers/hosted_mouse_driver.h"

namespace corvane::simdrivers {

using base::Error;
using base::Result;
using base::Status;

Simulation::Simulation() {
    registry_.set_fault_hook([this](iokit_host::RegistryOperation operation) {
        const FaultPoint point =
            operation == iokit_host::RegistryOperation::OpenService ? FaultPoint::Open : FaultPoint::Match;
        auto fault = faults_.on_call(point);
        return fault ? fault->code : iokit::kIOReturnSuccess;
    });
    (void)publish_mouse();
}

Simulation::~Simulation() = default;

MouseDriver* Simulation::mouse() {
    return mouse_driver_ ? &mouse_driver_->model() : nullptr;
}

Result<iokit::Service> Simulation::publish_mouse() {
    if (mouse_service_)
        return Error(iokit::kIOReturnExclusiveAccess, "the mouse driver is already published");
    auto driver = std::make_shared<MouseDriverService>(faults_);
    auto service = registry_.publish(std::string(kMouseDriverClass), driver);
    if (!service.ok())
        return service.error();
    mouse_driver_ = std::move(driver);
    mouse_service_ = *service;
    return *service;
}

Status Simulation::terminate_mouse() {
    if (!mouse_service_)
        return Error(iokit::kIOReturnNoDevice, "no mouse driver is published");
    auto terminated = registry_.terminate(mouse_service_->registry_id);
    mouse_service_.reset();
    mouse_driver_.reset();
    return terminated;
}

Status Simulation::post_mouse_message(uint32_t message_type, uint64_t argument) {
    if (!mouse_service_)
        return Error(iokit::kIOReturnNoDevice, "no mouse driver is published");
    return registry_.post_message(mouse_service_->registry_id, message_type, argument);
}

std::vector<std::string> Simulation::describe() const {
    std::vector<std::string> lines = registry_.describe();
    for (std::string& line : faults_.describe())
        lines.push_back(std::move(line));
    return lines;
}

} // namespace corvane::simdrivers
