/*
 * Scrolls by moving the document view's frame origin inside the scroll view; the document itself
 * never changes. The clip area is the bounds less a scroller strip on the right (vertical) and at
 * the bottom (horizontal). A document point is placed at the clip's lower-left corner. Coordinates
 * run y-up, so a document's top shows when it is scrolled to y = document height − clip height.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>

namespace corvane::ui {

void ScrollView::set_document_view(ViewPointer view) {
    // Detaches the old document only if it is still this view's subview, so a view that was moved
    // elsewhere is left alone.
    if (document_ && document_->superview() == this)
        document_->remove_from_superview();
    document_ = std::move(view);
    if (document_) {
        (void)add_subview(document_);
        scroll_to_top();
    }
}

Rect ScrollView::content_rect() const {
    const Rect area = bounds();
    const double right = vertical_ ? kScrollerWidth : 0;
    const double bottom = horizontal_ ? kScrollerWidth : 0;
    // The horizontal strip is at the bottom in y-up coordinates, so the clip starts above it.
    // Widths and heights are floored at zero for views smaller than their scrollers.
    return {area.x, area.y + bottom, std::max(0.0, area.width - right), std::max(0.0, area.height - bottom)};
}

Rect ScrollView::document_visible_rect() const {
    if (!document_)
        return {};
    const Rect clip = content_rect();
    const Rect document = document_->frame();
    // Moves the clip into document coordinates by subtracting the document's origin, then trims it
    // to the document's bounds.
    return intersection({clip.x - document.x, clip.y - document.y, clip.width, clip.height},
                        document_->bounds());
}

void ScrollView::scroll_to_point(Point point) {
    if (!document_)
        return;
    const Rect clip = content_rect();
    const Size size = document_->frame().size();
    const double x = std::clamp(point.x, 0.0, std::max(0.0, size.width - clip.width));
    // Example: a document 500 high in a 200-high clip takes y in [0, 300]. A document shorter than
    // the clip always gets 0.
    const double y = std::clamp(point.y, 0.0, std::max(0.0, size.height - clip.height));
    document_->set_frame_origin({clip.x - x, clip.y - y});
    set_needs_display();
}

void ScrollView::scroll_to_top() {
    if (!document_)
        return;
    const Rect clip = content_rect();
    // Example: document 500, clip 200 gives point y 300, so the document's top 200 points fill the
    // clip.
    scroll_to_point({0, std::max(0.0, document_->frame().height - clip.height)});
}

void ScrollView::draw(DrawContext& context) {
    const Rect area = bounds();
    context.painter.stroke_rect(area, Color::control_border(), 1);
    // Scrollers are drawn only as plain background strips.
    if (vertical_)
        context.painter.fill_rect({area.max_x() - kScrollerWidth, area.y, kScrollerWidth, area.height},
                                  Color::window_background());
    if (horizontal_)
        context.painter.fill_rect({area.x, area.y, area.width, kScrollerWidth}, Color::window_background());
}

} // namespace corvane::ui
