/*
 * Turns the mouse driver's actions and a real mouse's motion into Linux input events written one
 * at a time to a sink. Every frame ends with EV_SYN SYN_REPORT. perform routes each action by its
 * act to button, keystroke or scroll_action, while move and scroll serve the pointer side. A held
 * button keeps the modifier keys it pressed in button_modifiers_ until it comes up. The
 * scroll-mode and horizontal flags are shared by scroll_action, move and scroll. Each action
 * returns a short text saying what was written.
 */
#include "inputd/uinput_performer.h"

#include "driverapi/response_block.h"
#include "inputd/key_codes.h"

#include <linux/input-event-codes.h>

#include <array>
#include <cstdio>

namespace corvane::inputd {
namespace {

using namespace driverapi;

struct ModifierKey {
    uint8_t bit;
    uint16_t key;
};
// Modifiers are pressed in this table's order (Shift, Ctrl, Alt, Meta); release_modifiers lets
// them go in the reverse order.
constexpr std::array<ModifierKey, 4> kModifierKeys = {{
    {kModShift, KEY_LEFTSHIFT},
    {kModCtrl, KEY_LEFTCTRL},
    {kModOption, KEY_LEFTALT},
    {kModCmd, KEY_LEFTMETA},
}};

std::string count_text(std::size_t events) {
    return "wrote " + std::to_string(events) + " events";
}

} // namespace

void UinputPerformer::emit(uint16_t type, uint16_t code, int32_t value) {
    sink_.write(OutputEvent{type, code, value});
}

void UinputPerformer::report() {
    emit(EV_SYN, SYN_REPORT, 0);
}

// Presses only the modifiers whose bit is set in mods and appends each key to pressed, so the
// caller can release exactly those later.
void UinputPerformer::press_modifiers(uint8_t mods, std::vector<uint16_t>& pressed) {
    for (const ModifierKey& modifier : kModifierKeys) {
        if ((mods & modifier.bit) == 0)
            continue;
        emit(EV_KEY, modifier.key, 1);
        pressed.push_back(modifier.key);
    }
}

// Releases the keys last-pressed first: for Shift then Ctrl pressed, Ctrl goes up and then Shift.
// The vector is emptied afterwards.
void UinputPerformer::release_modifiers(std::vector<uint16_t>& pressed) {
    for (auto key = pressed.rbegin(); key != pressed.rend(); ++key)
        emit(EV_KEY, *key, 0);
    pressed.clear();
}

std::string UinputPerformer::button(uint16_t code, bool down, uint8_t mods) {
    std::size_t events = 0;
    if (down) {
        std::vector<uint16_t>& pressed = button_modifiers_[code];
        // A button pressed twice without a release in between keeps the first press's modifiers.
        if (pressed.empty())
            press_modifiers(mods, pressed);
        // Counts the modifier downs, the button down and the report: with Shift|Ctrl that is 2 + 2
        // = 4 events.
        events = pressed.size() + 2;
        emit(EV_KEY, code, 1);
        report();
    } else {
        // The button goes up before its modifiers, all within one frame. A release with no
        // recorded press writes just the button up and the report (2 events).
        emit(EV_KEY, code, 0);
        auto held = button_modifiers_.find(code);
        events = 2;
        if (held != button_modifiers_.end()) {
            events += held->second.size();
            release_modifiers(held->second);
            button_modifiers_.erase(held);
        }
        report();
    }
    return count_text(events);
}

std::string UinputPerformer::keystroke(uint16_t key_code, uint8_t mods) {
    const auto key = linux_key_code(key_code);
    if (!key)
        return "key code " + std::to_string(key_code) + " is no key; nothing written";
    std::vector<uint16_t> pressed;
    press_modifiers(mods, pressed);
    // Each modifier goes down and up once, plus key down, report, key up and report: with one
    // modifier, 2·1 + 4 = 6 events.
    const std::size_t events = 2 * pressed.size() + 4;
    emit(EV_KEY, *key, 1);
    report();
    emit(EV_KEY, *key, 0);
    release_modifiers(pressed);
    report();
    return count_text(events);
}

std::string UinputPerformer::scroll_action(uint16_t kind) {
    switch (kind) {
    case kScrollUp:
    case kScrollDown:
        // Up is +1 and down is −1 on the wheel axis chosen by the horizontal toggle, so with
        // horizontal on, kScrollUp writes REL_HWHEEL 1.
        emit(EV_REL, horizontal_ ? REL_HWHEEL : REL_WHEEL, kind == kScrollUp ? 1 : -1);
        report();
        return count_text(2);
    case kScrollMode:
        scroll_mode_ = !scroll_mode_;
        // Leftover motion from the previous mode is dropped so it cannot add a notch once the mode
        // is toggled.
        scroll_x_ = scroll_y_ = 0;
        return scroll_mode_ ? "scroll mode on" : "scroll mode off";
    case kScrollToggleHorizontal:
        horizontal_ = !horizontal_;
        return horizontal_ ? "horizontal scrolling on" : "horizontal scrolling off";
    default:
        return "scrolling kind " + std::to_string(kind) + " is unknown; nothing written";
    }
}

std::string UinputPerformer::perform(const act_item& action) {
    // Only the low byte of mods carries modifier bits.
    const auto mods = static_cast<uint8_t>(action.mods & 0xFF);
    switch (action.act) {
    case ACT_LEFT_DOWN:
    case ACT_LEFT_UP:
        return button(BTN_LEFT, action.act == ACT_LEFT_DOWN, mods);
    case ACT_RIGHT_DOWN:
    case ACT_RIGHT_UP:
        return button(BTN_RIGHT, action.act == ACT_RIGHT_DOWN, mods);
    case ACT_MIDDLE_DOWN:
    case ACT_MIDDLE_UP:
        return button(BTN_MIDDLE, action.act == ACT_MIDDLE_DOWN, mods);
    case ACT_BUTTON_DOWN:
    case ACT_BUTTON_UP:
        // Only buttons 4 and 5 are mapped; any other number writes nothing.
        if (action.ch12 != 4 && action.ch12 != 5)
            return "button " + std::to_string(action.ch12) + " is not 4 or 5; nothing written";
        return button(action.ch12 == 4 ? BTN_SIDE : BTN_EXTRA, action.act == ACT_BUTTON_DOWN, mods);
    case ACT_KEYSTROKE:
        return keystroke(action.ch12, mods);
    case ACT_SCROLL:
        return scroll_action(action.ch12);
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "act 0x%x has nothing to write", static_cast<uint16_t>(action.act));
        return text;
    }
    }
}

// Zero motion writes nothing, not even a report.
void UinputPerformer::move(int dx, int dy) {
    if (dx == 0 && dy == 0)
        return;
    if (scroll_mode_) {
        // Moving the pointer up scrolls up, as turning the wheel away from the hand does.
        scroll_x_ += dx;
        scroll_y_ -= dy;
        // Integer division truncates toward zero, so the remainder keeps its sign. Example: dy =
        // −20 gives scroll_y_ = 20, so vertical = 2 and 4 is kept; dx = −5 gives horizontal = 0
        // and −5 is kept.
        const int vertical = scroll_y_ / kScrollModeStep;
        const int horizontal = scroll_x_ / kScrollModeStep;
        scroll_y_ -= vertical * kScrollModeStep;
        scroll_x_ -= horizontal * kScrollModeStep;
        scroll(vertical, horizontal);
        return;
    }
    if (dx != 0)
        emit(EV_REL, REL_X, dx);
    if (dy != 0)
        emit(EV_REL, REL_Y, dy);
    report();
}

// With horizontal on, vertical notches are added to the horizontal ones. A result of zero on both
// axes writes no frame.
void UinputPerformer::scroll(int vertical, int horizontal) {
    if (horizontal_) {
        horizontal += vertical;
        vertical = 0;
    }
    if (vertical == 0 && horizontal == 0)
        return;
    if (vertical != 0)
        emit(EV_REL, REL_WHEEL, vertical);
    if (horizontal != 0)
        emit(EV_REL, REL_HWHEEL, horizontal);
    report();
}

} // namespace corvane::inputd
