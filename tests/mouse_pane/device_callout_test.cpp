// The callout lines between a response pop-up and its markers on the device picture, one case per
// branch of the geometry, worked out by hand.
#include "mouse_pane/device_callout.h"

#include <gtest/gtest.h>

namespace corvane::mouse_pane {
namespace {

using Segments = std::vector<CalloutSegment>;

// A polyline as the segments the display draws.
Segments line(std::initializer_list<ui::Point> points) {
    Segments out;
    // Pointing into the initializer_list is sound because its elements live for the whole call. n
    // points give n − 1 segments, and zero or one point gives none.
    const ui::Point* previous = nullptr;
    for (const ui::Point& point : points) {
        if (previous)
            out.push_back({*previous, point});
        previous = &point;
    }
    return out;
}

// Appends b after a, so a chord case lists the first marker's polyline before the second's.
Segments join(Segments a, const Segments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    ui::Rect popup;
    CalloutMarkers markers;
    Segments expected;
};

TEST(CalloutGeometry, EveryBranchGivesItsSegments) {
    // Markers anchor at (x, y + height) and jogs sit 10 from the pop-up. In the first case, chord1
    // starts at (50, 105), runs to x 190 (10 left of the pop-up's edge at 200), steps to its
    // middle y of 110 and ends on the edge. The case names read y as growing upward, so in the
    // third case y 80 lies 10 above the top edge at 70.
    const std::vector<Case> cases = {
        {"chord, pop-up to the right of both markers: jog left of its left edge",
         {200, 100, 100, 20},
         {.chord1 = ui::Rect{50, 95, 10, 10}, .chord2 = ui::Rect{60, 110, 10, 10}},
         join(line({{50, 105}, {190, 105}, {190, 110}, {200, 110}}),
              line({{60, 120}, {190, 120}, {190, 110}, {200, 110}}))},
        {"chord, pop-up to the left of both markers: jog right of its right edge",
         {10, 100, 100, 20},
         {.chord1 = ui::Rect{300, 95, 10, 10}, .chord2 = ui::Rect{320, 105, 10, 10}},
         join(line({{300, 105}, {120, 105}, {120, 110}, {110, 110}}),
              line({{320, 115}, {120, 115}, {120, 110}, {110, 110}}))},
        {"chord with markers on both sides, above: jog over the top edge",
         {100, 50, 80, 20},
         {.chord1 = ui::Rect{40, 150, 10, 10}, .chord2 = ui::Rect{200, 150, 10, 10}},
         join(line({{40, 160}, {40, 80}, {140, 80}, {140, 70}}),
              line({{200, 160}, {200, 80}, {140, 80}, {140, 70}}))},
        {"chord beside but not level: over or under like the rest",
         {200, 100, 100, 20},
         {.chord1 = ui::Rect{50, 300, 10, 10}, .chord2 = ui::Rect{60, 300, 10, 10}},
         join(line({{50, 310}, {50, 130}, {250, 130}, {250, 120}}),
              line({{60, 310}, {60, 130}, {250, 130}, {250, 120}}))},
        {"one chord marker below: jog under the bottom edge",
         {100, 200, 80, 20},
         {.chord1 = ui::Rect{150, 100, 10, 10}},
         line({{150, 110}, {150, 190}, {140, 190}, {140, 200}})},
        {"bottom marker (before top)",
         {100, 200, 80, 20},
         {.bottom = ui::Rect{130, 100, 6, 6}, .top = ui::Rect{130, 300, 6, 6}},
         {{{130, 106}, {140, 200}}}},
        {"top marker (before left)",
         {100, 200, 80, 20},
         {.left = ui::Rect{20, 205, 6, 6}, .top = ui::Rect{130, 300, 6, 6}},
         {{{130, 306}, {140, 220}}}},
        {"left marker (before right)",
         {100, 200, 80, 20},
         {.left = ui::Rect{20, 205, 6, 6}, .right = ui::Rect{300, 205, 6, 6}},
         {{{20, 211}, {100, 210}}}},
        {"right marker", {100, 200, 80, 20}, {.right = ui::Rect{300, 205, 6, 6}}, {{{300, 211}, {180, 210}}}},
        {"no marker", {100, 200, 80, 20}, {}, {}},
    };
    // Cases run in order under their name, so a failure message says which branch went wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Segments got = callout_segments(c.popup, c.markers);
        // ASSERT_EQ returns from the whole test, so a count mismatch skips the remaining cases and
        // guards the indexing below.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Each end is compared on its own, so a failure names the segment index and which end
            // differs.
            EXPECT_EQ(got[i].from, c.expected[i].from) << "segment " << i;
            EXPECT_EQ(got[i].to, c.expected[i].to) << "segment " << i;
        }
    }
}

} // namespace
} // namespace corvane::mouse_pane
