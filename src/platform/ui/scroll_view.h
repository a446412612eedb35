// Scroll views: show a part of a document view through a clip area. The document view is the scroll
// view's one content subview; scrolling moves it so that `document_visible_rect` (in the document's
// coordinates) shows. The document's top shows first, as on the platform for text.
#pragma once

#include "platform/ui/view.h"

namespace corvane::ui {

class ScrollView : public View {
public:
    explicit ScrollView(Rect frame = {}) : View(frame) {}

    [[nodiscard]] std::string_view class_name() const override { return "ScrollView"; }

    [[nodiscard]] const ViewPointer& document_view() const { return document_; }
    // Replaces the document view and scrolls to its top.
    void set_document_view(ViewPointer view);
    [[nodiscard]] bool has_vertical_scroller() const { return vertical_; }
    void set_has_vertical_scroller(bool value) { vertical_ = value; }
    [[nodiscard]] bool has_horizontal_scroller() const { return horizontal_; }
    void set_has_horizontal_scroller(bool value) { horizontal_ = value; }

    // The clip area in the scroll view's coordinates (the bounds less the scrollers).
    [[nodiscard]] Rect content_rect() const;
    [[nodiscard]] Rect document_visible_rect() const;
    // Scrolls so that the document point shows at the clip area's bottom-left, kept within the document.
    void scroll_to_point(Point point);
    // Scrolls so that the document's top shows.
    void scroll_to_top();

    void draw(DrawContext& context) override;

    static constexpr double kScrollerWidth = 15;

private:
    ViewPointer document_;
    bool vertical_ = true;
    bool horizontal_ = false;
};

} // namespace corvane::ui
