// Progress indicators: a bar (determinate or not) or a spinner, with an animation flag that the owner
// starts and stops. The value is kept between the minimum and the maximum.
#pragma once

#include "platform/ui/view.h"

namespace corvane::ui {

enum class ProgressStyle { Bar, Spinning };

class ProgressIndicator : public View {
public:
    explicit ProgressIndicator(Rect frame = {}, ProgressStyle style = ProgressStyle::Bar)
        : View(frame), style_(style) {}

    [[nodiscard]] std::string_view class_name() const override { return "ProgressIndicator"; }

    [[nodiscard]] ProgressStyle style() const { return style_; }
    void set_style(ProgressStyle style) { style_ = style; }
    [[nodiscard]] double minimum() const { return minimum_; }
    [[nodiscard]] double maximum() const { return maximum_; }
    // kParamErr when minimum > maximum.
    base::Status set_range(double minimum, double maximum);
    [[nodiscard]] double value() const { return value_; }
    void set_value(double value);
    void increment_by(double delta) { set_value(value_ + delta); }
    [[nodiscard]] bool is_indeterminate() const { return indeterminate_; }
    void set_indeterminate(bool value);
    [[nodiscard]] bool is_animating() const { return animating_; }
    void start_animation();
    void stop_animation();
    [[nodiscard]] bool displayed_when_stopped() const { return displayed_when_stopped_; }
    void set_displayed_when_stopped(bool value) { displayed_when_stopped_ = value; }

    void draw(DrawContext& context) override;

private:
    ProgressStyle style_;
    double minimum_ = 0;
    double maximum_ = 100;
    double value_ = 0;
    bool indeterminate_ = false;
    bool animating_ = false;
    bool displayed_when_stopped_ = true;
};

} // namespace corvane::ui
