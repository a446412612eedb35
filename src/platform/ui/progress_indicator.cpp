/*
 * Keeps a value clamped into [minimum, maximum] and draws either a spinner outline or a bar whose
 * fill depends on the indeterminate and animating flags; every setter requests a redraw.
 */
#include "platform/ui/progress_indicator.h"

#include <algorithm>

namespace corvane::ui {

base::Status ProgressIndicator::set_range(double minimum, double maximum) {
    if (minimum > maximum)
        return base::Error(base::kParamErr, label() + ": minimum above maximum");
    minimum_ = minimum;
    maximum_ = maximum;
    // An existing value is pulled into the new range, so 80 becomes 50 when the range is set to
    // 0..50. Equal bounds are allowed.
    value_ = std::clamp(value_, minimum_, maximum_);
    set_needs_display();
    return {};
}

void ProgressIndicator::set_value(double value) {
    value_ = std::clamp(value, minimum_, maximum_);
    set_needs_display();
}

void ProgressIndicator::set_indeterminate(bool value) {
    indeterminate_ = value;
    set_needs_display();
}

void ProgressIndicator::start_animation() {
    animating_ = true;
    set_needs_display();
}

void ProgressIndicator::stop_animation() {
    animating_ = false;
    set_needs_display();
}

void ProgressIndicator::draw(DrawContext& context) {
    if (!animating_ && !displayed_when_stopped_)
        return;
    Painter& painter = context.painter;
    const Rect area = bounds();
    if (style_ == ProgressStyle::Spinning) {
        painter.stroke_rect(inset(area, area.width / 4, area.height / 4), Color::gray(), 2);
        return;
    }
    painter.fill_rect(area, Color::window_background());
    painter.stroke_rect(area, Color::control_border(), 1);
    if (indeterminate_) {
        // An indeterminate bar is filled only while animating and is otherwise an empty frame.
        if (animating_)
            painter.fill_rect(inset(area, 1, 1), Color::selection());
        return;
    }
    // Equal bounds give 0 instead of a division by zero. With a range of 0..200, a value of 50 and
    // a width of 102, the fraction is 0.25 and the fill is 25 wide inside the 1-wide border.
    const double fraction = maximum_ > minimum_ ? (value_ - minimum_) / (maximum_ - minimum_) : 0;
    if (fraction > 0)
        painter.fill_rect({area.x + 1, area.y + 1, std::max(0.0, (area.width - 2) * fraction),
                           std::max(0.0, area.height - 2)},
                          Color::accent());
}

} // namespace corvane::ui
