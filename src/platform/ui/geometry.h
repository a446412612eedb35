// Points, sizes, rectangles and affine transforms in points, y growing upwards (a frame's origin is its
// bottom-left corner), and the platform's rule for hiding a view by moving it off to the left.
#pragma once

#include <string>

namespace corvane::ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] Point origin() const { return {x, y}; }
    [[nodiscard]] Size size() const { return {width, height}; }
    [[nodiscard]] double min_x() const { return x; }
    [[nodiscard]] double min_y() const { return y; }
    [[nodiscard]] double max_x() const { return x + width; }
    [[nodiscard]] double max_y() const { return y + height; }
    [[nodiscard]] double mid_x() const { return x + width / 2; }
    [[nodiscard]] double mid_y() const { return y + height / 2; }
    [[nodiscard]] bool is_empty() const { return width <= 0 || height <= 0; }
    // Half-open on the far edges, as the platform's point-in-rectangle test.
    [[nodiscard]] bool contains(Point point) const {
        return point.x >= x && point.x < max_x() && point.y >= y && point.y < max_y();
    }
    bool operator==(const Rect&) const = default;
};

Rect make_rect(Point origin, Size size);
// The common part; an empty rectangle at the origin when they do not overlap.
Rect intersection(const Rect& a, const Rect& b);
// Whether `inner` shows at all inside `outer`. A rectangle without area counts when its origin lies
// inside `outer` (edges included), so markers of zero size are not taken for hidden.
bool overlaps(const Rect& inner, const Rect& outer);
Rect offset(const Rect& rect, double dx, double dy);
Rect inset(const Rect& rect, double dx, double dy);
Rect union_of(const Rect& a, const Rect& b);

// "{x y width height}" with numbers as `format_number` writes them.
std::string to_string(const Rect& rect);
std::string to_string(Point point);
// Shortest decimal text: whole numbers without a point, others with up to three decimals.
std::string format_number(double value);

// Hiding by position. A hidden view is moved this far to the left and keeps its size and its place in
// the tree; a view whose left edge is below the threshold counts as hidden.
inline constexpr double kHiddenViewOffset = 15000.0;
inline constexpr double kHiddenViewThreshold = -1000.0;

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform translation(double dx, double dy);
    static AffineTransform scale(double sx, double sy);
    static AffineTransform rotation(double degrees);

    // This transform applied after `first`.
    [[nodiscard]] AffineTransform after(const AffineTransform& first) const;
    [[nodiscard]] Point apply(Point point) const;
    // The axis-aligned bounds of the transformed rectangle.
    [[nodiscard]] Rect apply(const Rect& rect) const;
    [[nodiscard]] bool is_translation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    // The rotation angle in degrees, in (-180, 180].
    [[nodiscard]] double rotation_degrees() const;
    bool operator==(const AffineTransform&) const = default;
};

} // namespace corvane::ui
