// The plain look the headless views draw (for display lists and snapshots): bezels, check marks,
// radio marks, and single lines of text.
#pragma once

#include "platform/ui/painter.h"
#include "platform/ui/text_layout.h"

#include <string_view>

namespace corvane::ui::internal {

void draw_bezel(Painter& painter, const Rect& rect, bool enabled, bool highlighted = false);
void draw_check_box(Painter& painter, const Rect& box, int state, bool enabled);
void draw_radio(Painter& painter, const Rect& box, bool on, bool enabled);
// One line centred vertically in `rect`.
void draw_line_centered(Painter& painter, const TextMetrics& metrics, std::string_view text, const Rect& rect,
                        const TextStyle& style, TextAlignment alignment);

} // namespace corvane::ui::internal
