/*
 * Builds and measures paths stored as one flat list of move, line and close elements. line_to and
 * close keep the list well formed: a line with no open subpath becomes a move, and a close is
 * added only after an open subpath.
 */
#include "platform/ui/path.h"

#include <algorithm>

namespace corvane::ui {

void Path::line_to(Point point) {
    // Open means a subpath exists and has not been closed. After close, line_to({1, 2}) starts a
    // new subpath with a move to (1, 2).
    const bool open = !elements_.empty() && elements_.back().kind != PathElement::Kind::Close;
    elements_.push_back({open ? PathElement::Kind::LineTo : PathElement::Kind::MoveTo, point});
}

void Path::close() {
    // A repeated close, or a close on an empty path, adds nothing.
    if (!elements_.empty() && elements_.back().kind != PathElement::Kind::Close)
        elements_.push_back({PathElement::Kind::Close, {}});
}

Path Path::transformed(const AffineTransform& transform) const {
    Path result;
    result.elements_.reserve(elements_.size());
    for (const auto& element : elements_)
        result.elements_.push_back({element.kind, element.kind == PathElement::Kind::Close
                                                      ? Point{}
                                                      : transform.apply(element.point)});
    return result;
}

Rect Path::bounds() const {
    bool first = true;
    double left = 0, right = 0, bottom = 0, top = 0;
    for (const auto& element : elements_) {
        // Close elements are skipped, so their default point at the origin does not widen the
        // bounds.
        if (element.kind == PathElement::Kind::Close)
            continue;
        const Point p = element.point;
        // The first point sets all four edges. An empty path returns a zero rectangle at the
        // origin.
        if (first) {
            left = right = p.x;
            bottom = top = p.y;
            first = false;
        }
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        bottom = std::min(bottom, p.y);
        top = std::max(top, p.y);
    }
    // For example, the points (1, 2) and (4, 7) give the rectangle {1, 2, 3, 5}.
    return {left, bottom, right - left, top - bottom};
}

Path Path::rectangle(const Rect& rect) {
    Path path;
    // Starts at (x, y) and visits the other three corners in turn before closing.
    path.move_to({rect.x, rect.y});
    path.line_to({rect.max_x(), rect.y});
    path.line_to({rect.max_x(), rect.max_y()});
    path.line_to({rect.x, rect.max_y()});
    path.close();
    return path;
}

} // namespace corvane::ui
