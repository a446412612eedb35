// A text view whose links show the pointing-finger cursor ("fingerCursor" of the pane's bundle, hot spot
// at its top-left corner) over the parts of them that are visible. The picture is asked for the first time
// the cursor rectangles are built and kept; without one, links get no cursor rectangles.
#pragma once

#include "platform/ui/image.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/text_view.h"

#include <functional>
#include <string_view>

namespace corvane::mouse_pane {

inline constexpr char kFingerCursorImage[] = "fingerCursor";

class TDTextViewWithLinks final : public ui::TextView {
public:
    using Images = std::function<ui::ImagePointer(std::string_view name)>;

    explicit TDTextViewWithLinks(Images images) : images_(std::move(images)) {}
    [[nodiscard]] std::string_view class_name() const override { return "TDTextViewWithLinks"; }

    void reset_cursor_rects(const ui::TextMetrics& metrics) override;

private:
    Images images_;
    ui::ImagePointer finger_cursor_;
};

// The layout class "TDTextViewWithLinks" (a kind of TextView), its pictures from `images`.
void add_text_view_with_links_class(ui::LayoutClassTable& classes, TDTextViewWithLinks::Images images);

} // namespace corvane::mouse_pane
