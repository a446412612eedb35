// The simulated machine the daemon serves: a service registry with the simulated drivers published in
// it, and the faults a test arms. Used by corvane-simdriverd behind its sockets, and by tests directly
// through the in-process driver-services backend.
//
// The mouse driver service is published at construction. Terminating and publishing it again gives a new
// service (a new registry id) with fresh driver state, as when a driver is unloaded and loaded. Faults
// belong to the machine, not to one service: they survive that. ADB-id mice come and go as services of
// their own (at most kMaxAdbIdMice at once), and so do keyboards (at most kMaxKeyboards), each a service
// of its keyboard class. A keyboard is changed only by root or the user who owns the seat's active
// session (everybody when the options name no seat).
//
// Messages the mouse driver and the keyboards post wait in their outboxes until `deliver_messages` hands
// them to the registry's subscribers. A method call that leaves messages waiting calls the message scheduler
// (if one is set), which must arrange for `deliver_messages` to run later from the run loop, never from
// inside the call. Control-side changes are delivered by their caller. Single-threaded.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit_host/service_registry.h"
#include "simdrivers/adb_id_mouse.h"
#include "simdrivers/fault_plan.h"
#include "simdrivers/keyboard_driver.h"
#include "simdrivers/mouse_driver.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::simdrivers {

class KeyboardDriverService;
class MouseDriverService;

inline constexpr std::size_t kMaxAdbIdMice = 16;
inline constexpr std::size_t kMaxKeyboards = 32;

class Simulation {
public:
    explicit Simulation(mouse::MouseOptions options = {});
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

    void set_message_scheduler(std::function<void()> schedule) { scheduler_ = std::move(schedule); }
    // Posts the waiting messages, the mouse driver's and then each keyboard's in order; returns how many
    // went out.
    std::size_t deliver_messages();

    // Fails with kIOReturnNoResources beyond kMaxAdbIdMice.
    base::Result<iokit::Service> publish_adb_mouse();
    // Fails with kIOReturnNoDevice for an id that is not an ADB-id mouse of this simulation.
    base::Status terminate_adb_mouse(uint64_t service_id);
    // The model of a published ADB-id mouse, or null.
    [[nodiscard]] AdbIdMouse* adb_mouse(uint64_t service_id);
    [[nodiscard]] std::vector<uint64_t> adb_mice() const;

    // Fails with kIOReturnNoResources beyond kMaxKeyboards, kIOReturnBadArgument for a class index past
    // the keyboard classes.
    base::Result<iokit::Service> publish_keyboard(const KeyboardDescription& description);
    // Fails with kIOReturnNoDevice for an id that is not a keyboard of this simulation.
    base::Status terminate_keyboard(uint64_t service_id);
    // Posts any message word on a keyboard's service; kIOReturnNoDevice for an id that is not a keyboard.
    base::Status post_keyboard_message(uint64_t service_id, uint32_t message_type, uint64_t argument);
    // The model of a published keyboard, or null.
    [[nodiscard]] KeyboardDriver* keyboard(uint64_t service_id);
    // The published keyboards' service ids, oldest first.
    [[nodiscard]] std::vector<uint64_t> keyboards() const;

    // The registry's lines, then the armed faults.
    [[nodiscard]] std::vector<std::string> describe() const;

private:
    FaultPlan faults_;
    // Declared after the faults, which the drivers use until the registry is gone.
    iokit_host::ServiceRegistry registry_;
    mouse::MouseOptions options_;
    std::function<void()> scheduler_;
    std::shared_ptr<MouseDriverService> mouse_driver_;
    std::optional<iokit::Service> mouse_service_;
    std::map<uint64_t, std::shared_ptr<AdbIdMouseService>> adb_mice_;
    std::map<uint64_t, std::shared_ptr<KeyboardDriverService>> keyboards_;
};

} // namespace corvane::simdrivers
