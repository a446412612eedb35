// Where the updater's and the installer's windows open (y grows upwards): in the middle of a screen's
// visible frame horizontally (never left of it), with the window's centre three fifths of the way up and
// its top kept below the frame's top. Their views hide and show with ui::View's own rule (hide_view).
#pragma once

#include "platform/ui/geometry.h"

namespace corvane::cvg {

// The window's new top-left point.
ui::Point centered_window_top_left(const ui::Rect& visible_frame, const ui::Rect& window_frame);

} // namespace corvane::cvg
