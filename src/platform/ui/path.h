// Paths of straight segments: subpaths started by `move_to`, extended by `line_to`, optionally closed.
// Enough for callout lines, graph curves and control outlines.
#pragma once

#include "platform/ui/geometry.h"

#include <vector>

namespace corvane::ui {

struct PathElement {
    enum class Kind { MoveTo, LineTo, Close };
    Kind kind = Kind::MoveTo;
    Point point; // unused for Close
    bool operator==(const PathElement&) const = default;
};

class Path {
public:
    void move_to(Point point) { elements_.push_back({PathElement::Kind::MoveTo, point}); }
    // Starts a subpath at the point when none is open.
    void line_to(Point point);
    void close();
    void append(const Path& other) {
        elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    }
    void clear() { elements_.clear(); }

    [[nodiscard]] bool empty() const { return elements_.empty(); }
    [[nodiscard]] const std::vector<PathElement>& elements() const { return elements_; }
    [[nodiscard]] Path transformed(const AffineTransform& transform) const;
    // The bounds of all points; empty for an empty path.
    [[nodiscard]] Rect bounds() const;

    static Path rectangle(const Rect& rect);

private:
    std::vector<PathElement> elements_;
};

} // namespace corvane::ui
