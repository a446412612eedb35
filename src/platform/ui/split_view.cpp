/*
 * Lays out subviews side by side, left to right when the direction is Vertical, or stacked from
 * the top otherwise. Neighbours are separated by a gap of divider_thickness_. adjust_subviews
 * scales the current sizes to fill the room left after the gaps. set_position_of_divider moves one
 * divider, trading space only between its two neighbours. resize_subviews reruns adjust_subviews,
 * and draw fills each gap.
 */
#include "platform/ui/split_view.h"

#include <algorithm>

namespace corvane::ui {

void SplitView::adjust_subviews() {
    const auto& views = subviews();
    if (views.empty())
        return;
    const bool vertical = direction_ == SplitDirection::Vertical;
    const Rect area = bounds();
    const double total = vertical ? area.width : area.height;
    // Example: 300 wide with 3 views and 1-point dividers leaves 298. The room is floored at zero.
    const double room = std::max(0.0, total - divider_thickness_ * static_cast<double>(views.size() - 1));
    double sum = 0;
    for (const auto& view : views)
        sum += vertical ? view->frame().width : view->frame().height;
    double at = 0;
    for (const auto& view : views) {
        // Keeps the views' proportions. Example: widths 100 and 50 with room 299 become 199.33 and
        // 99.67. When every size is zero, the room is split evenly.
        const double share = sum > 0 ? (vertical ? view->frame().width : view->frame().height) / sum * room
                                     : room / static_cast<double>(views.size());
        if (vertical)
            view->set_frame({at, 0, share, area.height});
        else
            view->set_frame({0, area.height - at - share, area.width, share});
        at += share + divider_thickness_;
    }
    set_needs_display();
}

base::Status SplitView::set_position_of_divider(double position, size_t index) {
    const auto& views = subviews();
    // n views have n − 1 dividers. index + 1 is never below 1, so an empty view is rejected
    // without size_t wrapping.
    if (index + 1 >= views.size())
        return base::Error(base::kParamErr, label() + " has no divider " + std::to_string(index));
    const bool vertical = direction_ == SplitDirection::Vertical;
    View& before = *views[index];
    View& after = *views[index + 1];
    const Rect area = bounds();
    if (vertical) {
        const double start = before.frame().x;
        const double end = after.frame().max_x();
        // The clamp keeps both neighbours at zero width or more, and the pair's outer edges stay
        // fixed.
        position = std::clamp(position, start, end - divider_thickness_);
        before.set_frame({start, 0, position - start, area.height});
        after.set_frame({position + divider_thickness_, 0, end - position - divider_thickness_, area.height});
    } else {
        // Positions run from the top.
        const double start = area.height - before.frame().max_y();
        // Turns y-up frames into distances from the top: start is the top edge of the view before
        // the divider, and end is the bottom edge of the view after it.
        const double end = area.height - after.frame().y;
        position = std::clamp(position, start, end - divider_thickness_);
        before.set_frame({0, area.height - position, area.width, position - start});
        after.set_frame({0, area.height - end, area.width, end - position - divider_thickness_});
    }
    set_needs_display();
    return {};
}

void SplitView::resize_subviews(Size) {
    adjust_subviews();
}

void SplitView::draw(DrawContext& context) {
    const auto& views = subviews();
    const bool vertical = direction_ == SplitDirection::Vertical;
    for (size_t i = 0; i + 1 < views.size(); ++i) {
        const Rect frame = views[i]->frame();
        const Rect divider = vertical
                                 ? Rect{frame.max_x(), 0, divider_thickness_, frame.height}
                                 : Rect{0, frame.y - divider_thickness_, frame.width, divider_thickness_};
        context.painter.fill_rect(divider, Color::window_background());
    }
}

} // namespace corvane::ui
