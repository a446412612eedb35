// What corvane-inputd does with its devices: each grabbed mouse is one of the mouse driver's mice (its
// unique ID from the device description the agent sent, matched by vendor and product, else from its
// identity), its events go through the input translator into the driver model, and a press that waits
// for its chord partner is let go by a timer when the partner does not come. A mouse that goes away
// releases whatever it held and leaves the mouse information. Messages the model posts go out from the
// run loop through the scheduler the caller gives.
#pragma once

#include "inputd/device_source.h"
#include "inputd/input_translator.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/mouse/mouse_state.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace corvane::inputd {

// The unique ID and acceleration type of a device: a description whose vendor and product IDs match
// (hexadecimal, with or without 0x, case ignored), else an ID made from the device's identity (always with
// the top bit set, so it never takes a description's ID) and type 1.
struct MouseIdentity {
    uint32_t unique_id = 0;
    int type = 1;
    bool described = false;
};
[[nodiscard]] MouseIdentity identify(const DeviceIdentity& device,
                                     const std::vector<std::array<uint8_t, 80>>& descriptors);
// 0x400 for a device with a scroll wheel.
[[nodiscard]] uint32_t capabilities(const DeviceIdentity& device);

class InputHost final : public DeviceSink {
public:
    using Log = std::function<void(const std::string&)>;
    // `state`, `output` and `loop` must outlive the host; `deliver` posts the model's messages later.
    InputHost(runloop::RunLoop& loop, simdrivers::mouse::MouseState& state, PointerOutput& output,
              std::function<void()> deliver, Log log, bool verbose);

    bool added(uint32_t device, const DeviceIdentity& identity) override;
    void removed(uint32_t device) override;
    void event(uint32_t device, const input_event& event) override;
    void modifier_event(const input_event& event) override;
    // After requests: a new descriptor table may describe the mice, which then get their IDs from it.
    void refresh_identities();

private:
    struct Mouse {
        DeviceIdentity identity;
        MouseIdentity mouse;
        runloop::Timer chord_timer;
    };
    void arm_chord_timer(uint32_t device);

    runloop::RunLoop& loop_;
    simdrivers::mouse::MouseState& state_;
    InputTranslator translator_;
    std::function<void()> deliver_;
    Log log_;
    std::map<uint32_t, Mouse> mice_;
    uint64_t descriptor_generation_ = 0;
};

// The keyboards' modifier keys travel as events of this device, which no source gives out.
inline constexpr uint32_t kKeyboardsDevice = 0;

} // namespace corvane::inputd
