/*
 * Implements a one-font text field that keeps its text as UTF-8 and its selection in characters.
 * Typing arrives through key_down or insert_text. Both go through replace_selection, which maps
 * the character selection to bytes, edits the text and leaves the caret after the new text. Typed
 * changes then run text_changed, while setters only mark the field for redisplay. Focus comes
 * through mouse_down or the window, and did_become_first_responder selects everything. draw fills
 * the bezel or background, then lays out and draws the text or the placeholder inside text_rect.
 */
#include "platform/ui/text_field.h"

#include "platform/ui/internal/text_editing.h"
#include "platform/ui/internal/utf8.h"
#include "platform/ui/text_drawing.h"
#include "platform/ui/window.h"

#include <algorithm>

namespace corvane::ui {

using internal::character_count;

TextField::TextField(Rect frame, std::string text) : Control(frame), text_(std::move(text)) {
    // The caret is counted in characters, not bytes, so "héllo" starts with the caret at 5.
    selection_ = {character_count(text_), 0};
}

void TextField::set_string_value(std::string value) {
    text_ = std::move(value);
    selection_ = {character_count(text_), 0};
    set_needs_display();
}

void TextField::set_editable(bool editable) {
    editable_ = editable;
    set_needs_display();
}

void TextField::set_bezeled(bool bezeled) {
    bezeled_ = bezeled;
    set_needs_display();
}

void TextField::set_draws_background(bool value) {
    draws_background_ = value;
    set_needs_display();
}

void TextField::set_text_color(const Color& color) {
    text_color_ = color;
    set_needs_display();
}

void TextField::set_line_break_mode(LineBreakMode mode) {
    line_break_mode_ = mode;
    set_needs_display();
}

void TextField::set_selection(TextRange range) {
    selection_ = internal::clamped_selection(range, character_count(text_));
}

void TextField::select_text() {
    selection_ = {0, character_count(text_)};
}

std::string TextField::selected_text() const {
    // byte_span turns the character range into bytes before the substring is cut.
    const internal::ByteSpan span = internal::byte_span(text_, selection_);
    return text_.substr(span.start, span.length);
}

Rect TextField::text_rect() const {
    return bezeled_ ? inset(bounds(), 2, 2) : bounds();
}

void TextField::replace_selection(std::string_view text) {
    const internal::ByteSpan span = internal::byte_span(text_, selection_);
    text_.replace(span.start, span.length, text);
    // The caret lands after the inserted characters: a selection {2 3} replaced by "ab" leaves {4
    // 0}.
    selection_ = {selection_.location + character_count(text), 0};
    set_needs_display();
}

void TextField::text_changed() {
    if (on_text_change_) {
        // The callback runs from a copy while the field holds a shared reference to itself. The
        // callback may then replace itself, or drop the last outside reference, without destroying
        // what is running. This needs the field to be owned by a shared_ptr.
        auto keep = shared_from_this();
        TextChange callback = on_text_change_;
        callback(*this);
    }
}

bool TextField::insert_text(std::string_view text) {
    if (!editable_ || !is_enabled())
        return false;
    replace_selection(text);
    text_changed();
    return true;
}

bool TextField::accepts_first_responder() const {
    // A disabled field never takes the focus, and neither does a label that is neither editable
    // nor selectable.
    return is_enabled() && (editable_ || selectable_);
}

void TextField::did_become_first_responder() {
    select_text();
}

void TextField::mouse_down(const MouseEvent&) {
    if (Window* owner = window(); owner && accepts_first_responder())
        owner->make_first_responder(this);
}

bool TextField::key_down(const KeyEvent& event) {
    // The character count before any edit bounds the arrow and End moves.
    const size_t count = character_count(text_);
    switch (event.key) {
    case Key::Character:
        // Command and Control combinations are not typed; returning false leaves them to other
        // handlers.
        if (has(event.modifiers, Modifiers::Command) || has(event.modifiers, Modifiers::Control))
            return false;
        if (!editable_)
            return false;
        insert_text(internal::encode(event.character));
        return true;
    case Key::Backspace:
    case Key::ForwardDelete:
        if (!editable_)
            return false;
        // When select_for_delete answers false, the key is still used up, with no edit and no
        // callback.
        if (!internal::select_for_delete(selection_, event.key, count))
            return true;
        replace_selection("");
        text_changed();
        return true;
    case Key::LeftArrow:
        // Left collapses a selection to its start, or moves the caret back one character, stopping
        // at 0. Right collapses to the selection's end, or moves forward one, capped at the count.
        selection_ = {
            selection_.length ? selection_.location : (selection_.location ? selection_.location - 1 : 0), 0};
        return true;
    case Key::RightArrow:
        selection_ = {selection_.length ? selection_.location + selection_.length
                                        : std::min(count, selection_.location + 1),
                      0};
        return true;
    case Key::Home:
    case Key::UpArrow:
        selection_ = {0, 0};
        return true;
    case Key::End:
    case Key::DownArrow:
        selection_ = {count, 0};
        return true;
    case Key::Return:
    case Key::Enter:
        // Returns false when there is no action to send, so Return is not used up.
        return is_enabled() && send_action();
    default:
        return false;
    }
}

void TextField::draw(DrawContext& context) {
    Painter& painter = context.painter;
    if (bezeled_) {
        painter.fill_rect(bounds(), is_enabled() ? Color::text_background() : Color::window_background());
        painter.stroke_rect(bounds(), Color::control_border(), 1);
    } else if (draws_background_) {
        painter.fill_rect(bounds(), Color::text_background());
    }
    // The placeholder shows only while the text is empty, and always in the disabled text color.
    const bool show_placeholder = text_.empty() && !placeholder_.empty();
    const TextStyle style{font(),
                          show_placeholder ? Color::disabled_control_text()
                          : is_enabled()   ? text_color_
                                           : Color::disabled_control_text(),
                          false};
    // The text is laid out again at text_rect's width on every draw, and the returned layout is
    // not kept.
    draw_text_in_rect(painter, context.metrics, show_placeholder ? placeholder_ : text_, text_rect(), style,
                      alignment(), line_break_mode_);
}

} // namespace corvane::ui
