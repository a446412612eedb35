/*
 * Draws the plain control shapes with a Painter: bezel rectangles, check boxes, octagonal radio
 * buttons and one vertically centred line of text. Each shape fills first and strokes after, so
 * the border stays on top of the fill. Disabled controls switch their border and mark colours to
 * lighter ones. Coordinates grow upwards, so fractions of the height count from the bottom edge.
 */
#include "platform/ui/internal/drawing.h"

#include "platform/ui/text_drawing.h"

namespace corvane::ui::internal {

void draw_bezel(Painter& painter, const Rect& rect, bool enabled, bool highlighted) {
    painter.fill_rect(rect, highlighted ? Color::selection() : Color::control_face());
    painter.stroke_rect(rect, enabled ? Color::control_border() : Color::light_gray(), 1);
}

// state follows the control state values: above zero draws a check mark, below zero a dash for the
// mixed state, and zero draws only the empty box.
void draw_check_box(Painter& painter, const Rect& box, int state, bool enabled) {
    painter.fill_rect(box, Color::text_background());
    painter.stroke_rect(box, enabled ? Color::control_border() : Color::light_gray(), 1);
    const Color mark = enabled ? Color::control_text() : Color::disabled_control_text();
    if (state > 0) {
        Path check;
        // The check mark starts at half height, dips to 20% of the height and rises to 82% near
        // the right edge; since y grows upwards, the dip is the low point of the tick.
        check.move_to({box.x + box.width * 0.2, box.y + box.height * 0.5});
        check.line_to({box.x + box.width * 0.42, box.y + box.height * 0.2});
        check.line_to({box.x + box.width * 0.8, box.y + box.height * 0.82});
        painter.stroke_path(check, mark, 2);
    } else if (state < 0) {
        Path dash;
        dash.move_to({box.x + box.width * 0.25, box.mid_y()});
        dash.line_to({box.x + box.width * 0.75, box.mid_y()});
        painter.stroke_path(dash, mark, 2);
    }
}

// cut is taken from the width alone and used on both axes. Example: a 10x10 box gives cut 3, so
// each side runs straight from 3 to 7 and the corners are bevelled.
void draw_radio(Painter& painter, const Rect& box, bool on, bool enabled) {
    // An octagon stands in for the circle: the display list has straight segments only.
    const double cut = box.width * 0.3;
    Path ring;
    ring.move_to({box.x + cut, box.y});
    ring.line_to({box.max_x() - cut, box.y});
    ring.line_to({box.max_x(), box.y + cut});
    ring.line_to({box.max_x(), box.max_y() - cut});
    ring.line_to({box.max_x() - cut, box.max_y()});
    ring.line_to({box.x + cut, box.max_y()});
    ring.line_to({box.x, box.max_y() - cut});
    ring.line_to({box.x, box.y + cut});
    ring.close();
    painter.fill_path(ring, Color::text_background());
    painter.stroke_path(ring, enabled ? Color::control_border() : Color::light_gray(), 1);
    // The dot is a filled square, inset from the box by 32% of its width and of its height.
    if (on)
        painter.fill_rect(inset(box, box.width * 0.32, box.height * 0.32),
                          enabled ? Color::control_text() : Color::disabled_control_text());
}

// Empty text draws nothing, not even an empty line.
void draw_line_centered(Painter& painter, const TextMetrics& metrics, std::string_view text, const Rect& rect,
                        const TextStyle& style, TextAlignment alignment) {
    if (text.empty())
        return;
    const double height = metrics.line_height(style.font);
    const Rect line{rect.x, rect.y + (rect.height - height) / 2, rect.width, height};
    // The one line rectangle plus tail truncation keeps overlong text on a single line.
    draw_text_in_rect(painter, metrics, text, line, style, alignment, LineBreakMode::TruncateTail);
}

} // namespace corvane::ui::internal
