// Buttons: push buttons, check boxes, radio buttons and the round help button. A click on a check box
// turns it on or off (a mixed box turns on), on a radio button turns it on (turning the others off is
// the owner's business, as the platform's loose radio buttons need), then the action follows.
//
// Key equivalents: a visible, enabled button whose equivalent is Return is its window's default button
// (Return and Enter click it); one whose equivalent is Escape is its cancel button (Escape and
// Command-period click it).
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/image.h"

namespace corvane::ui {

enum class ButtonType { Push, CheckBox, Radio, Help };
enum class KeyEquivalent { None, Return, Escape };

std::string_view to_string(ButtonType type);

class Button : public Control {
public:
    explicit Button(Rect frame = {}, ButtonType type = ButtonType::Push, std::string title = {});

    [[nodiscard]] std::string_view class_name() const override { return "Button"; }

    [[nodiscard]] ButtonType type() const { return type_; }
    void set_type(ButtonType type);
    [[nodiscard]] const std::string& title() const { return title_; }
    void set_title(std::string title);
    [[nodiscard]] ControlState state() const { return state_; }
    void set_state(ControlState state);
    [[nodiscard]] bool is_on() const { return state_ == ControlState::On; }
    [[nodiscard]] const ImagePointer& image() const { return image_; }
    void set_image(ImagePointer image);
    [[nodiscard]] KeyEquivalent key_equivalent() const { return key_equivalent_; }
    void set_key_equivalent(KeyEquivalent key) { key_equivalent_ = key; }

    // Sizes the button to its title (the origin stays): push buttons get the title's width plus 16
    // points on each side, check boxes and radio buttons their 18-point mark, 4 points and the title;
    // help buttons are 25 by 25.
    void size_to_fit(const TextMetrics& metrics);

    bool perform_click() override;
    [[nodiscard]] std::string string_value() const override;
    void set_string_value(std::string value) override;
    [[nodiscard]] int64_t int_value() const override { return static_cast<int>(state_); }
    void set_int_value(int64_t value) override;
    [[nodiscard]] double double_value() const override { return static_cast<double>(int_value()); }
    void set_double_value(double value) override { set_int_value(static_cast<int64_t>(value)); }

    [[nodiscard]] bool accepts_first_responder() const override { return full_keyboard_access(); }
    bool key_down(const KeyEvent& event) override;
    void draw(DrawContext& context) override;

    static constexpr double kPushPadding = 16;
    static constexpr double kMarkWidth = 18;
    static constexpr double kMarkGap = 4;
    static constexpr double kHelpSide = 25;

private:
    ButtonType type_;
    std::string title_;
    ControlState state_ = ControlState::Off;
    ImagePointer image_;
    KeyEquivalent key_equivalent_ = KeyEquivalent::None;
};

} // namespace corvane::ui
