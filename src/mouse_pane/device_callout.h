// The callout lines of a device view: the line segments that join a button's response pop-up to the
// markers placed on the device picture where the button is. A marker's anchor is its frame's top-left
// corner in y-up coordinates (x, y + height). A chord pop-up (two buttons pressed together) joins both
// markers with a jogged line to its side or to its top or bottom edge; any other pop-up gets one straight
// segment from its first marker, tried in the order bottom, top, left, right.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

#include <optional>
#include <vector>

namespace corvane::mouse_pane {

struct CalloutMarkers {
    std::optional<ui::Rect> bottom = std::nullopt;
    std::optional<ui::Rect> chord1 = std::nullopt;
    std::optional<ui::Rect> chord2 = std::nullopt;
    std::optional<ui::Rect> left = std::nullopt;
    std::optional<ui::Rect> right = std::nullopt;
    std::optional<ui::Rect> top = std::nullopt;
};

struct CalloutSegment {
    ui::Point from;
    ui::Point to;
    bool operator==(const CalloutSegment&) const = default;
};

// All coordinates in the device view.
std::vector<CalloutSegment> callout_segments(const ui::Rect& popup, const CalloutMarkers& markers);

// Appends the segments to a path, each as its own move-and-line.
void append_callout_segments(ui::Path& path, const std::vector<CalloutSegment>& segments);

} // namespace corvane::mouse_pane
