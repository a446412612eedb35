/*
 * Holds a double value clamped to [minimum_, maximum_]. A user's move, whether a click, an arrow
 * key or user_moved_to, goes through constrained, which can snap the value to a tick, and then
 * sends the action. Programmatic setters only clamp. draw derives the knob's position from the
 * value's fraction of the range along an inset track.
 */
#include "platform/ui/slider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace corvane::ui {

// Reversed bounds are swapped rather than rejected. value_ is declared after minimum_ and
// maximum_, so they are already set when it is clamped.
Slider::Slider(Rect frame, double minimum, double maximum, double value)
    : Control(frame), minimum_(std::min(minimum, maximum)), maximum_(std::max(minimum, maximum)),
      value_(std::clamp(value, minimum_, maximum_)) {}

base::Status Slider::set_range(double minimum, double maximum) {
    if (minimum > maximum)
        return base::Error(base::kParamErr, label() + ": minimum above maximum");
    minimum_ = minimum;
    maximum_ = maximum;
    // Reclamps the current value into the new range. Tick snapping is not reapplied here.
    value_ = std::clamp(value_, minimum_, maximum_);
    set_needs_display();
    return {};
}

double Slider::constrained(double value) const {
    value = std::clamp(value, minimum_, maximum_);
    // Example: range 0 to 10 with 5 ticks gives step 2.5, so 3.6 gives round(1.44) = 1, which ends
    // at 2.5. With one tick or none there is nothing to snap to.
    if (tick_values_only_ && tick_marks_ > 1) {
        const double step = (maximum_ - minimum_) / (tick_marks_ - 1);
        value = minimum_ + std::round((value - minimum_) / step) * step;
    }
    return value;
}

bool Slider::user_moved_to(double value) {
    if (!is_enabled())
        return false;
    set_double_value(constrained(value));
    send_action();
    return true;
}

std::string Slider::string_value() const {
    return format_number(value_);
}

void Slider::set_string_value(std::string value) {
    // strtod gives 0 for text that is not a number, and that 0 is then clamped into the range.
    set_double_value(std::strtod(value.c_str(), nullptr));
}

void Slider::set_double_value(double value) {
    value_ = std::clamp(value, minimum_, maximum_);
    set_needs_display();
}

bool Slider::key_down(const KeyEvent& event) {
    // One step is the tick spacing, or a twentieth of the range without ticks. For example, 0 to 1
    // with no ticks moves 0.05 per key press.
    const double step =
        tick_marks_ > 1 ? (maximum_ - minimum_) / (tick_marks_ - 1) : (maximum_ - minimum_) / 20;
    switch (event.key) {
    case Key::LeftArrow:
    case Key::DownArrow:
        // The key press is reported as handled even when the slider is disabled and the move does
        // nothing.
        user_moved_to(value_ - step);
        return true;
    case Key::RightArrow:
    case Key::UpArrow:
        user_moved_to(value_ + step);
        return true;
    default:
        return false;
    }
}

void Slider::mouse_down(const MouseEvent& event) {
    // With zero width or an empty range there is no mapping from a point to a value, so the click
    // goes to Control.
    if (!is_enabled() || frame().width <= 0 || maximum_ == minimum_) {
        Control::mouse_down(event);
        return;
    }
    const double x = convert_from_root(event.location).x;
    // Example: a click at x 50 on a 200-wide slider from 0 to 10 moves to 2.5. Clicks outside the
    // slider are clamped to its ends.
    user_moved_to(minimum_ + (maximum_ - minimum_) * std::clamp(x / frame().width, 0.0, 1.0));
}

void Slider::draw(DrawContext& context) {
    Painter& painter = context.painter;
    const Rect area = bounds();
    // The track is inset 4 points at each end and is 4 high, centred vertically.
    const Rect track{area.x + 4, area.mid_y() - 2, std::max(0.0, area.width - 8), 4};
    painter.fill_rect(track, Color::light_gray());
    if (tick_marks_ > 1)
        for (int i = 0; i < tick_marks_; ++i) {
            // Tick i sits at fraction i/(n−1) along the track, so the first and last ticks mark
            // the ends.
            const double x = track.x + track.width * i / (tick_marks_ - 1);
            Path tick;
            tick.move_to({x, area.y});
            tick.line_to({x, area.y + 4});
            painter.stroke_path(tick, Color::gray(), 1);
        }
    // An empty range puts the knob at the start instead of dividing by zero.
    const double fraction = maximum_ > minimum_ ? (value_ - minimum_) / (maximum_ - minimum_) : 0;
    // The 12-point knob is centred on the value's point on the track.
    const Rect knob{track.x + track.width * fraction - 6, area.mid_y() - 6, 12, 12};
    painter.fill_rect(knob, is_enabled() ? Color::white() : Color::window_background());
    painter.stroke_rect(knob, Color::control_border(), 1);
}

} // namespace corvane::ui
