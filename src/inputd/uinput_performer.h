// The driver's actions and a real mouse's motion written to a uinput virtual device: the performer the
// mouse driver model is given in corvane-inputd, and the pointer output the input translator moves.
//
// Each action is one frame or two (events, then EV_SYN SYN_REPORT); the golden table in the tests gives
// them all. Buttons 4 and 5 are BTN_SIDE and BTN_EXTRA. A button action's modifiers are pressed before
// the button goes down and let go after it comes up. A keystroke is a whole tap: modifiers, key down,
// report; key up, modifiers up, report. Scroll mode (a toggle: the press turns it on, the latched half
// of the same response turns it off) makes pointer motion scroll instead, one notch for every
// kScrollModeStep units; the horizontal toggle sends vertical scrolling sideways until toggled back.
// Codes out of range (a key code no key has, a button other than 4 and 5) write nothing and say so.
// Single-threaded; nothing calls back.
#pragma once

#include "inputd/uinput_sink.h"
#include "simdrivers/mouse/action_performer.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::inputd {

inline constexpr int kScrollModeStep = 8;

// Where the translator sends a real mouse's motion and wheels.
class PointerOutput {
public:
    virtual ~PointerOutput() = default;
    virtual void move(int dx, int dy) = 0;
    // Notches: positive vertical is up, positive horizontal is right.
    virtual void scroll(int vertical, int horizontal) = 0;
};

class UinputPerformer final : public simdrivers::mouse::ActionPerformer, public PointerOutput {
public:
    // `sink` must outlive the performer.
    explicit UinputPerformer(UinputSink& sink) : sink_(sink) {}

    std::string perform(const driverapi::act_item& action) override;
    void move(int dx, int dy) override;
    void scroll(int vertical, int horizontal) override;

    [[nodiscard]] bool scroll_mode() const { return scroll_mode_; }
    [[nodiscard]] bool horizontal() const { return horizontal_; }

private:
    void emit(uint16_t type, uint16_t code, int32_t value);
    void report();
    std::string button(uint16_t code, bool down, uint8_t mods);
    std::string keystroke(uint16_t key_code, uint8_t mods);
    std::string scroll_action(uint16_t kind);
    void press_modifiers(uint8_t mods, std::vector<uint16_t>& pressed);
    void release_modifiers(std::vector<uint16_t>& pressed);

    UinputSink& sink_;
    // The modifier keys each held button pressed, let go when it comes up.
    std::map<uint16_t, std::vector<uint16_t>> button_modifiers_;
    bool scroll_mode_ = false;
    bool horizontal_ = false;
    int scroll_x_ = 0;
    int scroll_y_ = 0;
};

} // namespace corvane::inputd
