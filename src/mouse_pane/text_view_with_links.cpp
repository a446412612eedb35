/*
 * Adds pointing-finger cursor rectangles over the visible parts of a text view's links and
 * registers the view as a layout class.
 */
#include "mouse_pane/text_view_with_links.h"

namespace corvane::mouse_pane {

void TDTextViewWithLinks::reset_cursor_rects(const ui::TextMetrics& metrics) {
    discard_cursor_rects();
    // The picture is fetched once and cached. When the fetch gives none, it is asked for again on
    // the next rebuild.
    if (!finger_cursor_ && images_)
        finger_cursor_ = images_(kFingerCursorImage);
    if (!finger_cursor_)
        return;
    const ui::Rect visible = visible_rect();
    for (const ui::LinkArea& link : link_areas(metrics))
        for (const ui::Rect& rect : link.rects) {
            // A link can cover several rectangles. Each is clipped to the visible rect, and only a
            // clip with positive width and height gets a cursor.
            const ui::Rect shown = ui::intersection(rect, visible);
            if (shown.width > 0 && shown.height > 0)
                add_cursor_rect(shown, finger_cursor_, ui::Point{0, 0});
        }
}

void add_text_view_with_links_class(ui::LayoutClassTable& classes, TDTextViewWithLinks::Images images) {
    // The layout's dictionary is not read; every view made gets its own copy of images.
    classes["TDTextViewWithLinks"] = ui::LayoutClass{[images = std::move(images)](const cf::Dictionary&) {
                                                         return std::make_shared<TDTextViewWithLinks>(images);
                                                     },
                                                     {}};
}

} // namespace corvane::mouse_pane
