// A real mouse's evdev events made into the driver model's presses and the pointer's motion.
//
// Buttons: BTN_LEFT, BTN_RIGHT and BTN_MIDDLE are the driver's buttons 0, 1 and 17 (the wheel button);
// BTN_SIDE and BTN_EXTRA are 2 and 3; BTN_FORWARD, BTN_BACK and BTN_TASK are 6 to 8; BTN_0 to BTN_7 are 9 to
// 16. Other codes are ignored. A press goes to the model with the modifiers held on any device the
// translator is fed (shift, control, alt and the logo key as Shift, Ctrl, Option and Cmd).
//
// Chords: left and right pressed within the chording speed (global item 9, milliseconds, at most
// kMaxChordMilliseconds; 0 turns chords off) are the chord button 4, side and extra the back chord button
// 5. The first of a pair waits for its partner: the partner's press within the speed makes the chord
// (its release comes when both are up) and queues the chord event for the agent; anything else (its own
// release, another button, an event later than the speed, or `expire` from the host's timer) lets the waiting
// press go through on its own. Times are the events' own, so a recorded sequence replays the same way at any
// pace.
//
// Motion (REL_X, REL_Y) is summed up to each SYN_REPORT and scaled through the acceleration level and
// table of the device's type (global items 2 and 93 to 97); wheels (REL_WHEEL, REL_HWHEEL) are scaled
// by the active set's scroll speed (item 72, 1 to 10), swapped by its swap-axis flag, and turned sideways
// while horizontal scrolling is on (global item 13, bit 0x0008). Every value is bounded before use.
// SYN_DROPPED forgets the report in progress. Single-threaded; the model and the output must outlive it.
#pragma once

#include "inputd/acceleration.h"
#include "inputd/uinput_performer.h"
#include "simdrivers/mouse/mouse_state.h"

#include <linux/input.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::inputd {

inline constexpr int kMaxChordMilliseconds = 2000;
inline constexpr int kMaxMotion = 4096; // per axis and event
inline constexpr int kMaxWheel = 64;    // notches per event

// The driver's button for an evdev key code, or nothing.
[[nodiscard]] std::optional<uint8_t> driver_button(uint16_t code);

class InputTranslator {
public:
    using Log = std::function<void(const std::string&)>;
    InputTranslator(simdrivers::mouse::MouseState& state, PointerOutput& output, Log log = {})
        : state_(state), output_(output), log_(std::move(log)) {}

    // A device's acceleration type (1 to 5; others count as 5), from its description; 1 until set.
    void set_device_type(uint32_t device, int type);
    void handle(uint32_t device, const input_event& event);
    // How long the waiting press of a device may still wait for its partner, measured from its own
    // event; nothing when none waits.
    [[nodiscard]] std::optional<std::chrono::milliseconds> chord_wait(uint32_t device) const;
    // The wait ended: the waiting press goes through on its own.
    void expire(uint32_t device);
    // The device is gone: whatever it holds down is released, so no button stays pressed.
    void remove_device(uint32_t device);

private:
    struct Waiting {
        uint8_t button = 0;
        uint8_t mods = 0;
        int64_t time_us = 0;
    };
    struct Device {
        int type = 1;
        std::optional<Waiting> waiting;
        std::optional<uint8_t> chord; // the chord button while a chord is down
        uint8_t chord_mods = 0;
        std::set<uint8_t> chord_members;
        std::set<uint8_t> down; // buttons pressed through the model
        int dx = 0;
        int dy = 0;
        int wheel = 0;
        int hwheel = 0;
        Accelerator accelerator;
    };

    void button(Device& device, uint8_t button, bool down, int64_t time_us);
    void press(Device& device, uint8_t button, uint8_t mods, simdrivers::mouse::PressPhase phase);
    void let_waiting_go(Device& device);
    void report(Device& device);
    [[nodiscard]] uint8_t modifiers() const;
    [[nodiscard]] int chord_milliseconds() const;

    simdrivers::mouse::MouseState& state_;
    PointerOutput& output_;
    Log log_;
    std::map<uint32_t, Device> devices_;
    std::set<uint16_t> modifier_keys_;
};

} // namespace corvane::inputd
