// Geometry shared by the updater's and the installer's windows and views (y grows upwards).
//
// Centring puts a window in the middle of a screen's visible frame horizontally (never left of it) and
// with its centre three fifths of the way up, its top kept below the frame's top. Hiding a view moves it
// 15000 points to the left (it keeps its size and its place in the view tree); showing moves it back.
#pragma once

#include <optional>

namespace corvane::cvg {

struct Point {
    double x = 0;
    double y = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The window's new top-left point.
Point centered_window_top_left(const Rect& visible_frame, const Rect& window_frame);

// The x origin after hiding, or nothing when the view is already hidden (x below -1000).
std::optional<double> hidden_view_x(double x);
// The x origin after showing, or nothing when the view is not hidden.
std::optional<double> shown_view_x(double x);

} // namespace corvane::cvg
