// Text fields: one piece of plain text in one font, used both as labels (not editable, no bezel, the
// text wrapping) and as edit fields. An editable field takes typed keys while it has the focus: typed
// characters replace the selection, Backspace and Delete remove, arrows, Home and End move the caret.
// Every change made by typing calls the text-change callback (the platform's text-did-change
// notification to the field's delegate); `set_string_value` calls nothing. Return in a field with an
// action sends it and is used up; without an action Return goes on to the window's default button.
//
// Selections count characters, never bytes.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/control.h"

#include <functional>
#include <string>

namespace corvane::ui {

struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

class TextField : public Control {
public:
    using TextChange = std::function<void(TextField& field)>;

    explicit TextField(Rect frame = {}, std::string text = {});

    [[nodiscard]] std::string_view class_name() const override { return "TextField"; }

    [[nodiscard]] std::string string_value() const override { return text_; }
    // Replaces the text; the caret goes to its end.
    void set_string_value(std::string value) override;

    [[nodiscard]] bool is_editable() const { return editable_; }
    void set_editable(bool editable);
    [[nodiscard]] bool is_selectable() const { return selectable_ || editable_; }
    void set_selectable(bool selectable) { selectable_ = selectable; }
    [[nodiscard]] bool is_bezeled() const { return bezeled_; }
    void set_bezeled(bool bezeled);
    [[nodiscard]] bool draws_background() const { return draws_background_; }
    void set_draws_background(bool value);
    [[nodiscard]] const Color& text_color() const { return text_color_; }
    void set_text_color(const Color& color);
    [[nodiscard]] LineBreakMode line_break_mode() const { return line_break_mode_; }
    void set_line_break_mode(LineBreakMode mode);
    [[nodiscard]] const std::string& placeholder() const { return placeholder_; }
    void set_placeholder(std::string text) { placeholder_ = std::move(text); }

    [[nodiscard]] TextRange selection() const { return selection_; }
    // Clamped to the text.
    void set_selection(TextRange range);
    // Selects the whole text.
    void select_text();
    [[nodiscard]] std::string selected_text() const;

    void set_on_text_change(TextChange callback) { on_text_change_ = std::move(callback); }
    // Types `text` over the selection, as the user would (the text-change callback follows). Nothing
    // when the field is not editable or not enabled; answers whether it typed.
    bool insert_text(std::string_view text);

    // The area the text is laid out in: the bounds, inset 2 points on each side when bezeled.
    [[nodiscard]] Rect text_rect() const;

    [[nodiscard]] bool accepts_first_responder() const override;
    bool key_down(const KeyEvent& event) override;
    void did_become_first_responder() override;
    void mouse_down(const MouseEvent& event) override;
    void draw(DrawContext& context) override;

private:
    void replace_selection(std::string_view text);
    void text_changed();

    std::string text_;
    bool editable_ = false;
    bool selectable_ = false;
    bool bezeled_ = false;
    bool draws_background_ = false;
    Color text_color_ = Color::control_text();
    LineBreakMode line_break_mode_ = LineBreakMode::WordWrap;
    std::string placeholder_;
    TextRange selection_;
    TextChange on_text_change_;
};

} // namespace corvane::ui
