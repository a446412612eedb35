/*
 * Implements the four kinds of Button on top of Control. The type decides how size_to_fit
 * measures, how perform_click changes the state and how draw lays out the bezel or mark, the title
 * and the image. The setters here mark the button for redrawing, and set_state does so only when
 * the state really changes. Every value form maps onto the three-way ControlState. Clicks, the
 * space key and Control's mouse_down all reach perform_click, which updates the state before it
 * sends the action.
 */
#include "platform/ui/button.h"

#include "platform/ui/internal/drawing.h"

#include <cmath>

namespace corvane::ui {

// Push and any value outside the enum both end at the "push" return below.
std::string_view to_string(ButtonType type) {
    switch (type) {
    case ButtonType::CheckBox:
        return "check-box";
    case ButtonType::Radio:
        return "radio";
    case ButtonType::Help:
        return "help";
    case ButtonType::Push:
        break;
    }
    return "push";
}

Button::Button(Rect frame, ButtonType type, std::string title)
    : Control(frame), type_(type), title_(std::move(title)) {
    // Buttons centre their title instead of using the base control's natural alignment; draw reads
    // the alignment only for push buttons.
    set_alignment(TextAlignment::Center);
}

void Button::set_type(ButtonType type) {
    type_ = type;
    set_needs_display();
}

void Button::set_title(std::string title) {
    title_ = std::move(title);
    set_needs_display();
}

void Button::set_state(ControlState state) {
    if (state_ != state) {
        state_ = state;
        set_needs_display();
    }
}

void Button::set_image(ImagePointer image) {
    image_ = std::move(image);
    set_needs_display();
}

void Button::size_to_fit(const TextMetrics& metrics) {
    // Rounded up to whole points: a title measuring 61.3 gives 62, so a push button becomes 94
    // wide (62 + 2 × 16) and a check box 84 (18 + 4 + 62); only help buttons change height.
    const double text = std::ceil(metrics.width(title_, font()));
    double width = frame().width;
    double height = frame().height;
    switch (type_) {
    case ButtonType::Push:
        width = text + 2 * kPushPadding;
        break;
    case ButtonType::CheckBox:
    case ButtonType::Radio:
        width = kMarkWidth + kMarkGap + text;
        break;
    case ButtonType::Help:
        width = kHelpSide;
        height = kHelpSide;
        break;
    }
    set_frame_size({width, height});
}

bool Button::perform_click() {
    if (!is_enabled())
        return false;
    // A check box goes from Off or Mixed to On and from On to Off; here a radio button only ever
    // turns on. The result is true even when no action is set.
    if (type_ == ButtonType::CheckBox)
        set_state(state_ == ControlState::On ? ControlState::Off : ControlState::On);
    else if (type_ == ButtonType::Radio)
        set_state(ControlState::On);
    send_action();
    return true;
}

std::string Button::string_value() const {
    return std::to_string(static_cast<int>(state_));
}

// Text that does not start with a number parses as 0, which gives Off; "-1" gives Mixed.
void Button::set_string_value(std::string value) {
    set_int_value(std::strtoll(value.c_str(), nullptr, 10));
}

void Button::set_int_value(int64_t value) {
    // Only the sign counts: 5 gives On, -3 gives Mixed, 0 gives Off.
    set_state(value > 0 ? ControlState::On : value < 0 ? ControlState::Mixed : ControlState::Off);
}

bool Button::key_down(const KeyEvent& event) {
    // Space clicks whatever modifiers are held, and the key counts as handled even when a disabled
    // button ignores the click.
    if (event.key == Key::Character && event.character == U' ') {
        perform_click();
        return true;
    }
    return false;
}

void Button::draw(DrawContext& context) {
    Painter& painter = context.painter;
    const Rect area = bounds();
    const TextStyle style{font(), is_enabled() ? Color::control_text() : Color::disabled_control_text(),
                          false};
    switch (type_) {
    case ButtonType::Push: {
        internal::draw_bezel(painter, area, is_enabled(), state_ == ControlState::On);
        // The default button's ring is a 2-point accent stroke just inside the bezel, left out
        // when the button is disabled.
        if (key_equivalent_ == KeyEquivalent::Return && is_enabled())
            painter.stroke_rect(inset(area, 1, 1), Color::accent(), 2);
        // The title keeps 8 points clear at each side; the image starts 4 points in, inside the
        // title's area rather than beside it.
        Rect title_area = inset(area, kPushPadding / 2, 0);
        if (image_) {
            // The image is at most 4 points shorter than the button, centred vertically, and drawn
            // half transparent when disabled.
            const double side = std::min(image_->size().height, area.height - 4);
            painter.draw_image(*image_, {area.x + 4, area.mid_y() - side / 2, side, side},
                               is_enabled() ? 1 : 0.5);
        }
        internal::draw_line_centered(painter, context.metrics, title_, title_area, style, alignment());
        break;
    }
    case ButtonType::CheckBox:
    case ButtonType::Radio: {
        const double side = 14;
        // A 14-point mark sits 2 points in from the left, inside the 18-point column that
        // size_to_fit reserves; the title starts 22 points in.
        const Rect mark{area.x + 2, area.mid_y() - side / 2, side, side};
        if (type_ == ButtonType::CheckBox)
            internal::draw_check_box(painter, mark, static_cast<int>(state_), is_enabled());
        else
            internal::draw_radio(painter, mark, state_ == ControlState::On, is_enabled());
        const Rect title_area{area.x + kMarkWidth + kMarkGap, area.y,
                              std::max(0.0, area.width - kMarkWidth - kMarkGap), area.height};
        internal::draw_line_centered(painter, context.metrics, title_, title_area, style,
                                     TextAlignment::Left);
        break;
    }
    case ButtonType::Help:
        // The help button reuses the unmarked radio circle across its whole bounds, with a centred
        // question mark.
        internal::draw_radio(painter, area, false, is_enabled());
        internal::draw_line_centered(painter, context.metrics, "?", area, style, TextAlignment::Center);
        break;
    }
}

} // namespace corvane::ui
