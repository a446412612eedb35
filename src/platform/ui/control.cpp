/*
 * Provides the base Control's redraw, action and value plumbing. The setters mark the view for
 * redrawing. Clicks and mouse downs go through the virtual perform_click. The numeric value forms
 * are parsed from or written through the string forms, so a subclass that overrides only those
 * gets the numeric ones as well.
 */
#include "platform/ui/control.h"

#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <cstdlib>

namespace corvane::ui {

std::string_view to_string(ControlState state) {
    switch (state) {
    case ControlState::On:
        return "on";
    case ControlState::Mixed:
        return "mixed";
    case ControlState::Off:
        break;
    }
    return "off";
}

void Control::set_enabled(bool enabled) {
    if (enabled_ != enabled) {
        enabled_ = enabled;
        set_needs_display();
    }
}

void Control::set_font(const Font& font) {
    font_ = font;
    set_needs_display();
}

void Control::set_alignment(TextAlignment alignment) {
    alignment_ = alignment;
    set_needs_display();
}

void Control::set_action(Action function, std::string name) {
    action_.function = std::move(function);
    // An empty name keeps the name already bound, so a layout file's action name survives a later
    // set_action that passes only a function.
    if (!name.empty())
        action_.name = std::move(name);
}

bool Control::send_action() {
    if (!action_.function)
        return false;
    // A copy: the action may replace the control's action, or release the control's window.
    auto keep = shared_from_this();
    Action function = action_.function;
    function(*this);
    return true;
}

// Answers true whenever the control is enabled, whether or not an action is set.
bool Control::perform_click() {
    if (!enabled_)
        return false;
    send_action();
    return true;
}

void Control::set_string_value(std::string value) {
    value_ = std::move(value);
    set_needs_display();
}

int64_t Control::int_value() const {
    // Parses a leading integer: "42 px" gives 42, and text without one gives 0.
    return std::strtoll(string_value().c_str(), nullptr, 10);
}

double Control::double_value() const {
    return std::strtod(string_value().c_str(), nullptr);
}

void Control::set_double_value(double value) {
    // Stored with at most three decimals, so 2.5 becomes "2.5" and 0.0001 becomes "0".
    set_string_value(format_number(value));
}

bool Control::full_keyboard_access() const {
    // False for a control that is in no window.
    const Window* owner = window();
    return owner && owner->application().full_keyboard_access();
}

bool Control::can_become_key_view() const {
    return enabled_ && View::can_become_key_view();
}

// Any mouse down counts as a click; the event's location and click count are not looked at.
void Control::mouse_down(const MouseEvent&) {
    perform_click();
}

} // namespace corvane::ui
