// Boxes: a titled group drawn as a frame around its subviews.
#pragma once

#include "platform/ui/view.h"

#include <string>

namespace corvane::ui {

class Box : public View {
public:
    explicit Box(Rect frame = {}, std::string title = {}) : View(frame), title_(std::move(title)) {}

    [[nodiscard]] std::string_view class_name() const override { return "Box"; }
    [[nodiscard]] const std::string& title() const { return title_; }
    void set_title(std::string title);
    [[nodiscard]] bool has_border() const { return border_; }
    void set_border(bool border);

    void draw(DrawContext& context) override;

private:
    std::string title_;
    bool border_ = true;
};

} // namespace corvane::ui
