/*
 * Draws a group box: an optional one-pixel border and an optional title in the small system font,
 * inset 8 points at each side; each setter asks for a redraw.
 */
#include "platform/ui/box.h"

#include "platform/ui/text_drawing.h"

namespace corvane::ui {

void Box::set_title(std::string title) {
    title_ = std::move(title);
    set_needs_display();
}

void Box::set_border(bool border) {
    border_ = border;
    set_needs_display();
}

void Box::draw(DrawContext& context) {
    const Font font = Font::small_system();
    // Example: a box 100 high with a 14-point title line gets a border 93 high, and the title
    // spans 86 to 100, so the border's edge runs through the middle of the title's line.
    const double title_height = title_.empty() ? 0 : context.metrics.line_height(font);
    const Rect area = bounds();
    if (border_)
        context.painter.stroke_rect(
            {area.x, area.y, area.width, std::max(0.0, area.height - title_height / 2)},
            Color::control_border(), 1);
    if (!title_.empty())
        draw_text_in_rect(
            context.painter, context.metrics, title_,
            {area.x + 8, area.max_y() - title_height, std::max(0.0, area.width - 16), title_height},
            {font, Color::control_text(), false}, TextAlignment::Left, LineBreakMode::TruncateTail);
}

} // namespace corvane::ui
