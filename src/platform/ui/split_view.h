// Split views: subviews side by side (vertical dividers) or stacked (horizontal dividers, the first
// subview on top), separated by dividers the owner can move.
#pragma once

#include "platform/ui/view.h"

namespace corvane::ui {

enum class SplitDirection { Vertical, Horizontal };

class SplitView : public View {
public:
    explicit SplitView(Rect frame = {}, SplitDirection direction = SplitDirection::Horizontal)
        : View(frame), direction_(direction) {}

    [[nodiscard]] std::string_view class_name() const override { return "SplitView"; }

    [[nodiscard]] SplitDirection direction() const { return direction_; }
    void set_direction(SplitDirection direction) { direction_ = direction; }
    [[nodiscard]] double divider_thickness() const { return divider_thickness_; }
    void set_divider_thickness(double thickness) { divider_thickness_ = thickness; }

    // Lays the subviews out over the whole bounds, sharing the room in proportion to their sizes.
    void adjust_subviews();
    // Moves divider `index` (0 = after the first subview) to `position`, measured from the left (vertical)
    // or from the top (horizontal). kParamErr for a divider that does not exist.
    base::Status set_position_of_divider(double position, size_t index);

    void draw(DrawContext& context) override;

protected:
    void resize_subviews(Size old_size) override;

private:
    SplitDirection direction_;
    double divider_thickness_ = 9;
};

} // namespace corvane::ui
