/*
 * Provides plain rectangle, point and transform arithmetic for the view model, plus the number
 * formatting that every to_string here uses. A Rect is an origin plus a size, with max_x and max_y
 * as the far edges. intersection and inset never produce a negative size. An AffineTransform holds
 * the coefficients a, b, c, d, tx and ty, and maps (x, y) to (a x + c y + tx, b x + d y + ty).
 */
#include "platform/ui/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace corvane::ui {

Rect make_rect(Point origin, Size size) {
    return {origin.x, origin.y, size.width, size.height};
}

Rect intersection(const Rect& a, const Rect& b) {
    const double left = std::max(a.x, b.x);
    const double bottom = std::max(a.y, b.y);
    const double right = std::min(a.max_x(), b.max_x());
    const double top = std::min(a.max_y(), b.max_y());
    // Rects whose edges only touch give the empty {0 0 0 0}: {0 0 10 10} with {10 0 5 5} has right
    // = left = 10.
    if (right <= left || top <= bottom)
        return {};
    return {left, bottom, right - left, top - bottom};
}

bool overlaps(const Rect& inner, const Rect& outer) {
    // An empty inner rect is tested as its origin point, and outer's edges count as inside.
    if (inner.is_empty())
        return inner.x >= outer.x && inner.x <= outer.max_x() && inner.y >= outer.y &&
               inner.y <= outer.max_y();
    return !intersection(inner, outer).is_empty();
}

Rect offset(const Rect& rect, double dx, double dy) {
    return {rect.x + dx, rect.y + dy, rect.width, rect.height};
}

Rect inset(const Rect& rect, double dx, double dy) {
    // Insetting by more than half the size pins that size at 0: a 10-wide rect inset by 6 moves 6
    // to the right and becomes 0 wide.
    return {rect.x + dx, rect.y + dy, std::max(0.0, rect.width - 2 * dx),
            std::max(0.0, rect.height - 2 * dy)};
}

Rect union_of(const Rect& a, const Rect& b) {
    // An empty operand is ignored wherever its origin lies, so union_of({}, r) is r.
    if (a.is_empty())
        return b;
    if (b.is_empty())
        return a;
    const double left = std::min(a.x, b.x);
    const double bottom = std::min(a.y, b.y);
    return {left, bottom, std::max(a.max_x(), b.max_x()) - left, std::max(a.max_y(), b.max_y()) - bottom};
}

std::string format_number(double value) {
    if (value == 0)
        return "0"; // also -0
    char text[64];
    // Three decimals, then trailing zeros and a bare point are dropped: 3 goes "3.000" to "3", and
    // 2.50 becomes "2.5"; -0.0004 rounds to "-0" and is returned as "0".
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string result(text);
    while (result.back() == '0')
        result.pop_back();
    if (result.back() == '.')
        result.pop_back();
    return result == "-0" ? "0" : result;
}

std::string to_string(const Rect& rect) {
    return "{" + format_number(rect.x) + " " + format_number(rect.y) + " " + format_number(rect.width) + " " +
           format_number(rect.height) + "}";
}

std::string to_string(Point point) {
    return "{" + format_number(point.x) + " " + format_number(point.y) + "}";
}

AffineTransform AffineTransform::translation(double dx, double dy) {
    return {1, 0, 0, 1, dx, dy};
}

AffineTransform AffineTransform::scale(double sx, double sy) {
    return {sx, 0, 0, sy, 0, 0};
}

AffineTransform AffineTransform::rotation(double degrees) {
    // Quarter turns come out exact, so a turned label keeps whole-number coordinates.
    double cosine = 0;
    double sine = 0;
    const double turns = degrees / 90.0;
    if (turns == std::floor(turns)) {
        static const double cosines[] = {1, 0, -1, 0};
        static const double sines[] = {0, 1, 0, -1};
        // Negative turns are normalised into 0–3 as well: -90 degrees is -1 turn, which gives
        // quarter 3, cosine 0 and sine -1.
        const int quarter = static_cast<int>(((static_cast<long long>(turns) % 4) + 4) % 4);
        cosine = cosines[quarter];
        sine = sines[quarter];
    } else {
        const double radians = degrees * std::numbers::pi / 180.0;
        cosine = std::cos(radians);
        sine = std::sin(radians);
    }
    // Maps (1, 0) to (cosine, sine), so 90 degrees takes the x axis onto the y axis.
    return {cosine, sine, -sine, cosine, 0, 0};
}

// translation(5, 0).after(scale(2, 2)) scales first: (1, 1) goes to (2, 2) and then to (7, 2).
AffineTransform AffineTransform::after(const AffineTransform& first) const {
    // Applying `first`, then this.
    return {a * first.a + c * first.b, b * first.a + d * first.b,        a * first.c + c * first.d,
            b * first.c + d * first.d, a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
}

Point AffineTransform::apply(Point point) const {
    return {a * point.x + c * point.y + tx, b * point.x + d * point.y + ty};
}

Rect AffineTransform::apply(const Rect& rect) const {
    // Returns the bounding box of the four mapped corners, which can grow or move under rotation:
    // {0 0 10 10} turned 90 degrees gives {-10 0 10 10}.
    const Point corners[] = {apply(Point{rect.x, rect.y}), apply(Point{rect.max_x(), rect.y}),
                             apply(Point{rect.x, rect.max_y()}), apply(Point{rect.max_x(), rect.max_y()})};
    double left = corners[0].x, right = corners[0].x, bottom = corners[0].y, top = corners[0].y;
    for (const Point& corner : corners) {
        left = std::min(left, corner.x);
        right = std::max(right, corner.x);
        bottom = std::min(bottom, corner.y);
        top = std::max(top, corner.y);
    }
    return {left, bottom, right - left, top - bottom};
}

double AffineTransform::rotation_degrees() const {
    // Reads the angle from the image of the x axis alone. atan2 can return exactly -180, which is
    // folded to 180, so the result lies in (-180, 180].
    double degrees = std::atan2(b, a) * 180.0 / std::numbers::pi;
    if (degrees <= -180.0)
        degrees += 360.0;
    return degrees;
}

} // namespace corvane::ui
