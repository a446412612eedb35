/*
 * Checks drawing as text. RecordingPainter turns each call into a line whose coordinates are
 * mapped back into the starting space and tagged with the current view. display_list draws a
 * window's visible views that way and clears their needs_display flag.
 */
#include "platform/ui/recording_painter.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/text_field.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// Traced: after translate(10, 20), the curve point (4, 2) scaled by (2, 3) is (8, 6) and is
// recorded as 18 26. After rotate(90), the text point (1, 0) turns to (0, 1) and is recorded as
// {10 21}. restore drops both transforms, so the last rectangle stays at the origin.
TEST(RecordingPainter, KeepsItemsInTheStartingCoordinates) {
    RecordingPainter painter;
    painter.begin_view("graph");
    painter.save();
    painter.translate(10, 20);
    painter.stroke_rect({0, 0, 5, 5}, Color::black(), 3);
    Path curve;
    curve.move_to({0, 0});
    curve.line_to({4, 2});
    painter.stroke_path(curve.transformed(AffineTransform::scale(2, 3)), Color::light_gray(), 1);
    painter.rotate(90);
    painter.draw_text("t", {1, 0}, {Font::bold_system(11), Color::red_color(), true});
    painter.restore();
    painter.fill_rect({0, 0, 1, 1}, Color::white());
    painter.end_view();
    EXPECT_EQ(painter.lines(), (std::vector<std::string>{
                                   "stroke_rect {10 20 5 5} #000000 width=3   [graph]",
                                   "stroke_path #aaaaaa width=1 M 10 20 L 18 26   [graph]",
                                   "text \"t\" {10 21} System-Bold 11 #ff0000 underline rotated=90   [graph]",
                                   "fill_rect {0 0 1 1} #ffffff   [graph]",
                               }));
}

TEST(Display, DrawsVisibleViewsInWindowCoordinatesAndClearsNeedsDisplay) {
    UiFixture ui;
    auto window = ui.make_window({200, 100}, "Draw");
    auto label = std::make_shared<TextField>(Rect{10, 10, 30, 40}, "alpha beta");
    label->set_name("label");
    label->set_font(Font::system(10)); // 5-point characters, 12.5-point lines
    auto turned = std::make_shared<TextField>(Rect{100, 10, 50, 13}, "Speed");
    turned->set_name("ordinate");
    turned->set_font(Font::system(10));
    turned->set_frame_rotation(90);
    auto gone = std::make_shared<TextField>(Rect{10, 60, 50, 13}, "gone");
    gone->set_name("gone");
    for (const auto& field : {label, turned, gone})
        ASSERT_TRUE(window->content_view()->add_subview(field).ok());
    gone->hide_view();

    // The label is 30 points wide, so "alpha beta" at 50 points wraps. With y rising, the first
    // line sits at 10 + 40 - 12.5 = 37.5 and the second 12.5 lower, at 25. The hidden field draws
    // nothing.
    EXPECT_EQ(testing::display_list(*window),
              (std::vector<std::string>{
                  "fill_rect {0 0 200 100} #ededed   [window]",
                  "text \"alpha\" {10 37.5} System 10 #000000   [label]",
                  "text \"beta\" {10 25} System 10 #000000   [label]",
                  "text \"Speed\" {99.5 10} System 10 #000000 rotated=90   [ordinate]",
              }));
    EXPECT_FALSE(label->needs_display());
    EXPECT_TRUE(gone->needs_display()); // never drawn
    label->set_string_value("x");
    EXPECT_TRUE(label->needs_display());
    EXPECT_TRUE(window->content_view()->tree_needs_display());
}

} // namespace
} // namespace corvane::ui
