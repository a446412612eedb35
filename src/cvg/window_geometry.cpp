/*
 * Derives a window's top-left from the visible frame: centred horizontally but clamped to the left
 * edge, with its centre three fifths up (frame height 1000, window 200: top 700) and its top
 * clamped below the frame top.
 */
#include "cvg/window_geometry.h"

namespace corvane::cvg {

ui::Point centered_window_top_left(const ui::Rect& visible_frame, const ui::Rect& window_frame) {
    double left = visible_frame.x + visible_frame.width / 2 - window_frame.width / 2;
    if (left < visible_frame.x)
        left = visible_frame.x;
    double top = visible_frame.y + visible_frame.height * 3 / 5 + window_frame.height / 2;
    double frame_top = visible_frame.y + visible_frame.height;
    if (top >= frame_top)
        top = frame_top - 1;
    return {left, top};
}

} // namespace corvane::cvg
