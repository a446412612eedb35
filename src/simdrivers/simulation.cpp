/*
 * Runs the simulated machine: one service registry, one fault plan, and the driver service objects
 * recorded by registry id. Each publish method builds a driver service, publishes it under its
 * class name, and records it only if the registry accepted it. Each terminate method asks the
 * registry to terminate the service, then drops the record whatever the registry answered. The
 * registry's fault hook draws on the same FaultPlan that the mouse and keyboard drivers are given.
 * Messages wait in the models' outboxes: the mouse driver's wake calls the scheduler, and
 * deliver_messages drains every outbox into registry posts.
 */
#include "simdrivers/simulation.h"

#include "simdrivers/hosted_keyboard_driver.h"
#include "simdrivers/hosted_mouse_driver.h"

namespace corvane::simdrivers {

using base::Error;
using base::Result;
using base::Status;

Simulation::Simulation(mouse::MouseOptions options) : options_(options) {
    // Opening a service is checked against FaultPoint::Open, and every other registry operation
    // against Match. An armed fault's code replaces success.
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
    // Only one mouse driver service exists at a time. A second publish is refused rather than
    // replacing the first.
    if (mouse_service_)
        return Error(iokit::kIOReturnExclusiveAccess, "the mouse driver is already published");
    auto driver = std::make_shared<MouseDriverService>(faults_, options_);
    // scheduler_ is read when the wake fires, not when the driver is made, so a scheduler set
    // after construction still applies. Until one is set, messages simply wait.
    driver->set_wake([this] {
        if (scheduler_)
            scheduler_();
    });
    auto service = registry_.publish(std::string(kMouseDriverClass), driver);
    if (!service.ok())
        return service.error();
    // Recorded only after a successful publish, so a refused publish leaves the simulation with no
    // mouse.
    mouse_driver_ = std::move(driver);
    mouse_service_ = *service;
    return *service;
}

Status Simulation::terminate_mouse() {
    if (!mouse_service_)
        return Error(iokit::kIOReturnNoDevice, "no mouse driver is published");
    auto terminated = registry_.terminate(mouse_service_->registry_id);
    // The record is dropped even when the registry's terminate failed, so publish_mouse can always
    // follow and gives fresh driver state.
    mouse_service_.reset();
    mouse_driver_.reset();
    return terminated;
}

Status Simulation::post_mouse_message(uint32_t message_type, uint64_t argument) {
    if (!mouse_service_)
        return Error(iokit::kIOReturnNoDevice, "no mouse driver is published");
    return registry_.post_message(mouse_service_->registry_id, message_type, argument);
}

std::size_t Simulation::deliver_messages() {
    std::size_t delivered = 0;
    if (mouse_driver_) {
        // take_messages empties the mouse outbox. Each message is posted to the mouse service, and
        // post failures are ignored, yet every taken message is counted.
        const std::vector<mouse::Message> messages = mouse_driver_->model().state().take_messages();
        for (const mouse::Message& message : messages)
            (void)registry_.post_message(mouse_service_->registry_id, message.type, message.argument);
        delivered += messages.size();
    }
    // Keyboards are drained in ascending registry id order, which is std::map order.
    for (const auto& [id, driver] : keyboards_) {
        const std::vector<KeyboardMessage> messages = driver->model().take_messages();
        for (const KeyboardMessage& message : messages)
            (void)registry_.post_message(id, message.type, message.argument);
        delivered += messages.size();
    }
    return delivered;
}

Result<iokit::Service> Simulation::publish_adb_mouse() {
    if (adb_mice_.size() >= kMaxAdbIdMice)
        return Error(iokit::kIOReturnNoResources,
                     "at most " + std::to_string(kMaxAdbIdMice) + " ADB-id mice are attached at once");
    // Changing a mouse is for whoever may use the mouse driver; with none published, for root alone.
    auto driver = std::make_shared<AdbIdMouseService>([this](uid_t uid) {
        // Root may always change a mouse. Anyone else is asked of whichever mouse driver is
        // published at the moment of the call, so with no mouse driver only root passes.
        return uid == 0 || (mouse_driver_ && mouse_driver_->model().state().may_use_settings(uid));
    });
    auto service = registry_.publish(std::string(kAdbIdMouseClass), driver);
    if (!service.ok())
        return service.error();
    adb_mice_.emplace(service->registry_id, std::move(driver));
    return *service;
}

Status Simulation::terminate_adb_mouse(uint64_t service_id) {
    auto found = adb_mice_.find(service_id);
    if (found == adb_mice_.end())
        return Error(iokit::kIOReturnNoDevice, "no ADB-id mouse is service " + std::to_string(service_id));
    auto terminated = registry_.terminate(service_id);
    adb_mice_.erase(found);
    return terminated;
}

AdbIdMouse* Simulation::adb_mouse(uint64_t service_id) {
    auto found = adb_mice_.find(service_id);
    return found == adb_mice_.end() ? nullptr : &found->second->model();
}

std::vector<uint64_t> Simulation::adb_mice() const {
    std::vector<uint64_t> ids;
    for (const auto& [id, driver] : adb_mice_)
        ids.push_back(id);
    return ids;
}

Result<iokit::Service> Simulation::publish_keyboard(const KeyboardDescription& description) {
    // The class index is checked before the count, so a bad index on a full simulation reports
    // kIOReturnBadArgument.
    if (description.class_index >= driverapi::keyboard::kServiceClasses.size())
        return Error(iokit::kIOReturnBadArgument,
                     "no keyboard class " + std::to_string(description.class_index));
    if (keyboards_.size() >= kMaxKeyboards)
        return Error(iokit::kIOReturnNoResources,
                     "at most " + std::to_string(kMaxKeyboards) + " keyboards are attached at once");
    auto driver = std::make_shared<KeyboardDriverService>(description, faults_, [this](uid_t uid) {
        // The seat is asked afresh on each check. With no seat in the options, every uid passes.
        return uid == 0 || !options_.seat || options_.seat->holds_active_session(uid).ok();
    });
    // The service class comes from the model built from the description, so the index checked
    // above picks the published class.
    auto service = registry_.publish(std::string(driver->model().class_name()), driver);
    if (!service.ok())
        return service.error();
    // The model learns its own registry id before it is recorded.
    driver->model().set_service_id(service->registry_id);
    keyboards_.emplace(service->registry_id, std::move(driver));
    return *service;
}

Status Simulation::terminate_keyboard(uint64_t service_id) {
    auto found = keyboards_.find(service_id);
    if (found == keyboards_.end())
        return Error(iokit::kIOReturnNoDevice, "no keyboard is service " + std::to_string(service_id));
    // As with the mouse, the record is erased whatever terminate returned.
    auto terminated = registry_.terminate(service_id);
    keyboards_.erase(found);
    return terminated;
}

Status Simulation::post_keyboard_message(uint64_t service_id, uint32_t message_type, uint64_t argument) {
    // The message goes straight to the registry, bypassing the keyboard's outbox and the
    // scheduler.
    if (keyboards_.find(service_id) == keyboards_.end())
        return Error(iokit::kIOReturnNoDevice, "no keyboard is service " + std::to_string(service_id));
    return registry_.post_message(service_id, message_type, argument);
}

KeyboardDriver* Simulation::keyboard(uint64_t service_id) {
    auto found = keyboards_.find(service_id);
    return found == keyboards_.end() ? nullptr : &found->second->model();
}

std::vector<uint64_t> Simulation::keyboards() const {
    std::vector<uint64_t> ids;
    for (const auto& [id, driver] : keyboards_)
        ids.push_back(id);
    return ids;
}

std::vector<std::string> Simulation::describe() const {
    std::vector<std::string> lines = registry_.describe();
    for (std::string& line : faults_.describe())
        lines.push_back(std::move(line));
    return lines;
}

} // namespace corvane::simdrivers
