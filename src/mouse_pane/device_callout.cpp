/*
 * Computes the line segments between a response pop-up and its markers, then adds them to a path.
 * callout_segments chooses the route from which markers are present, add_polyline turns each
 * route's corner points into consecutive segments, and append_callout_segments draws each segment
 * as its own subpath.
 */
#include "mouse_pane/device_callout.h"

namespace corvane::mouse_pane {

namespace {

// The distance from the pop-up's edge at which a chord line turns.
constexpr double kJog = 10;

ui::Point anchor_of(const ui::Rect& marker) {
    return {marker.x, marker.y + marker.height};
}

// A polyline as its segments.
void add_polyline(std::vector<CalloutSegment>& out, std::initializer_list<ui::Point> points) {
    // The points live in the initializer list for the whole call, so keeping a pointer to the
    // previous one is valid. N points give N - 1 segments.
    const ui::Point* previous = nullptr;
    for (const ui::Point& point : points) {
        if (previous != nullptr)
            out.push_back({*previous, point});
        previous = &point;
    }
}

} // namespace

std::vector<CalloutSegment> callout_segments(const ui::Rect& popup, const CalloutMarkers& markers) {
    std::vector<CalloutSegment> out;
    const double x = popup.x;
    const double y = popup.y;
    const double w = popup.width;
    const double h = popup.height;
    const double right = x + w;
    const double top = y + h;

    if (markers.chord1) {
        const ui::Point a1 = anchor_of(*markers.chord1);
        if (markers.chord2) {
            const ui::Point a2 = anchor_of(*markers.chord2);
            const ui::Point f2 = markers.chord2->origin();
            // Beside means the pop-up is right of both the first anchor and the second marker's
            // origin, or left of both.
            const bool beside = (x > f2.x && x > a1.x) || (f2.x > right && right < a1.x);
            // The test is inclusive of the pop-up's bottom and top edges.
            const auto level = [y, top](double v) { return v >= y && v <= top; };
            // When the markers are neither beside the pop-up nor level with it, the lines go to
            // its top or bottom edge instead.
            if (beside && (level(f2.y) || level(a1.y))) {
                const double middle = y + h / 2;
                const double edge = x >= a1.x ? x : right;
                // With x = 100 and a1.x = 40, the edge is 100 and the jog is 90. Both lines run
                // across to x = 90, then up or down to the pop-up's middle, then into its left
                // side.
                const double jog = a1.x > edge ? edge + kJog : edge - kJog;
                add_polyline(out, {a1, {jog, a1.y}, {jog, middle}, {edge, middle}});
                add_polyline(out, {a2, {jog, a2.y}, {jog, middle}, {edge, middle}});
                return out;
            }
        }
        const double centre = x + w / 2;
        // With y = 50 and h = 20, an anchor at y 120 reaches the top edge 70 through a jog at 80.
        // An anchor at y 10 reaches the bottom edge 50 through a jog at 40.
        const double edge = a1.y > y ? top : y;
        const double jog = a1.y > edge ? edge + kJog : edge - kJog;
        add_polyline(out, {a1, {a1.x, jog}, {centre, jog}, {centre, edge}});
        if (markers.chord2) {
            const ui::Point a2 = anchor_of(*markers.chord2);
            // The second line shares the jog height and the centre, so the two lines meet before
            // they enter the pop-up.
            add_polyline(out, {a2, {a2.x, jog}, {centre, jog}, {centre, edge}});
        }
        return out;
    }
    // Only the first marker present, in the order bottom, top, left, right, gets a segment, ending
    // at the middle of the matching pop-up edge. With no marker the result is empty.
    if (markers.bottom)
        out.push_back({anchor_of(*markers.bottom), {x + w / 2, y}});
    else if (markers.top)
        out.push_back({anchor_of(*markers.top), {x + w / 2, top}});
    else if (markers.left)
        out.push_back({anchor_of(*markers.left), {x, y + h / 2}});
    else if (markers.right)
        out.push_back({anchor_of(*markers.right), {right, y + h / 2}});
    return out;
}

void append_callout_segments(ui::Path& path, const std::vector<CalloutSegment>& segments) {
    for (const CalloutSegment& segment : segments) {
        // Each segment starts a new subpath, so segments need not join.
        path.move_to(segment.from);
        path.line_to(segment.to);
    }
}

} // namespace corvane::mouse_pane
