// Sliders: a value between a minimum and a maximum, optionally held to its tick marks. The user moves
// it by a click on the track, by arrow keys while it has the focus, or by the `move_slider` gesture;
// each move sends the action. `set_double_value` clamps and sends nothing. The integer value is the
// double value truncated toward zero, as the platform reads it.
#pragma once

#include "platform/ui/control.h"

namespace corvane::ui {

class Slider : public Control {
public:
    explicit Slider(Rect frame = {}, double minimum = 0, double maximum = 1, double value = 0);

    [[nodiscard]] std::string_view class_name() const override { return "Slider"; }

    [[nodiscard]] double minimum() const { return minimum_; }
    [[nodiscard]] double maximum() const { return maximum_; }
    // Also clamps the value. kParamErr when minimum > maximum.
    base::Status set_range(double minimum, double maximum);
    [[nodiscard]] int number_of_tick_marks() const { return tick_marks_; }
    void set_number_of_tick_marks(int count) { tick_marks_ = std::max(0, count); }
    [[nodiscard]] bool tick_mark_values_only() const { return tick_values_only_; }
    void set_tick_mark_values_only(bool value) { tick_values_only_ = value; }
    // The value a user's move to `value` ends at: clamped, and on the nearest tick when held to them.
    [[nodiscard]] double constrained(double value) const;
    // Moves as the user does: constrains, sets, sends the action. Nothing when disabled.
    bool user_moved_to(double value);

    [[nodiscard]] std::string string_value() const override;
    void set_string_value(std::string value) override;
    [[nodiscard]] double double_value() const override { return value_; }
    void set_double_value(double value) override;
    [[nodiscard]] int64_t int_value() const override { return static_cast<int64_t>(value_); }
    void set_int_value(int64_t value) override { set_double_value(static_cast<double>(value)); }

    [[nodiscard]] bool accepts_first_responder() const override { return full_keyboard_access(); }
    bool key_down(const KeyEvent& event) override;
    void mouse_down(const MouseEvent& event) override;
    void draw(DrawContext& context) override;

private:
    double minimum_;
    double maximum_;
    double value_;
    int tick_marks_ = 0;
    bool tick_values_only_ = false;
};

} // namespace corvane::ui
