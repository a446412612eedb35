// Drawing laid-out text: the views use these, and so can product views that draw text of their own
// (a pop-up's face, a graph's labels). Lines run from the top of the rectangle down; nothing outside the
// layout is drawn. Never fails, never calls back.
#pragma once

#include "platform/ui/painter.h"
#include "platform/ui/text_layout.h"

#include <string_view>

namespace corvane::ui {

// Draws a layout made by `layout_text` for `text` in `rect`, each line placed by `alignment`.
void draw_text_layout(Painter& painter, const AttributedString& text, const TextLayout& layout,
                      const Rect& rect, TextAlignment alignment);
// Lays plain text out at the rectangle's width and draws it; answers the layout.
TextLayout draw_text_in_rect(Painter& painter, const TextMetrics& metrics, std::string_view text,
                             const Rect& rect, const TextStyle& style, TextAlignment alignment,
                             LineBreakMode mode);

} // namespace corvane::ui
