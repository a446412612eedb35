/*
 * Draws laid-out text with a painter: one draw_text call per run fragment, plus an ellipsis after
 * each truncated line. draw_text_in_rect wraps plain text in a one-run AttributedString, lays it
 * out at the rectangle's width, draws it, and returns the layout so callers can read its size.
 */
#include "platform/ui/text_drawing.h"

namespace corvane::ui {

void draw_text_layout(Painter& painter, const AttributedString& text, const TextLayout& layout,
                      const Rect& rect, TextAlignment alignment) {
    const std::string& bytes = text.text();
    for (const TextLine& line : layout.lines) {
        // Each line is aligned by its own width.
        const double x0 = rect.x + aligned_x(alignment, line.width, rect.width);
        // Layout tops count downward from the rectangle's top, while the painter takes each line's
        // bottom edge: top 0 and height 14 in a rect whose max_y is 100 draw at y 86.
        const double bottom = rect.max_y() - line.top - line.height;
        for (const LineFragment& fragment : line.fragments) {
            const TextAttributes& attributes = text.runs()[fragment.run_index].attributes;
            // Fragment start and length are byte offsets into the text.
            painter.draw_text(std::string_view(bytes).substr(fragment.start, fragment.length),
                              {x0 + fragment.x, bottom},
                              {attributes.font, attributes.color, attributes.underline});
        }
        if (line.truncated && !text.runs().empty()) {
            // The ellipsis uses the style of the last kept fragment, or of the first run when
            // truncation removed every fragment. It sits just past the trimmed line width.
            const TextAttributes& attributes = line.fragments.empty()
                                                   ? text.runs().front().attributes
                                                   : text.runs()[line.fragments.back().run_index].attributes;
            painter.draw_text(kTruncationEllipsis, {x0 + line.width, bottom},
                              {attributes.font, attributes.color, attributes.underline});
        }
    }
}

TextLayout draw_text_in_rect(Painter& painter, const TextMetrics& metrics, std::string_view text,
                             const Rect& rect, const TextStyle& style, TextAlignment alignment,
                             LineBreakMode mode) {
    TextAttributes attributes;
    attributes.font = style.font;
    attributes.color = style.color;
    attributes.underline = style.underline;
    const AttributedString string{std::string(text), attributes};
    TextLayout layout = layout_text(string, rect.width, mode, metrics);
    draw_text_layout(painter, string, layout, rect, alignment);
    return layout;
}

} // namespace corvane::ui
