/*
 * Tests views: hiding them by moving them 15000 points left, and how a moved-off view, the hidden
 * flag or a frame outside the superview each make a view not visible. Not visible here means
 * ignored by hit testing, clicks, the default button, the key-view loop and drawing. The file also
 * checks subview ordering and the refusal of cycles, autoresizing, hit testing with point
 * conversion, and the text dump that tests read.
 */
#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/recording_painter.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_field.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

TEST(ViewHiding, MovesByFifteenThousandPointsAroundTheThreshold) {
    struct Case {
        double x;
        bool hide_moves;
        double after_hide;
        bool show_moves;
        double after_show;
    };
    // In these cases the threshold is x = -1000. At or above it, hide_view moves the frame 15000
    // points left and show_view does nothing. Below it, hide_view does nothing and show_view moves
    // the frame right, so -1001 becomes 13999. The returned flag says whether the frame moved.
    const Case cases[] = {
        {20, true, -14980, false, 20},
        {-1000, true, -16000, false, -1000}, // at the threshold: still counts as shown
        {-1001, false, -1001, true, 13999},  // below it: already hidden
        {-14980, false, -14980, true, 20},
    };
    for (const auto& c : cases) {
        View hidden({c.x, 5, 10, 10});
        EXPECT_EQ(hidden.hide_view(), c.hide_moves) << c.x;
        EXPECT_EQ(hidden.frame(), (Rect{c.after_hide, 5, 10, 10})) << c.x;
        View shown({c.x, 5, 10, 10});
        EXPECT_EQ(shown.show_view(), c.show_moves) << c.x;
        EXPECT_EQ(shown.frame(), (Rect{c.after_show, 5, 10, 10})) << c.x;
    }
}

// A view moved off counts as hidden for everything that tests visibility by position: hit testing,
// clicks, the default button, the key-view loop and drawing; and so does what it contains.
TEST(ViewHiding, AMovedOffViewIsHiddenForEveryPositionTest) {
    UiFixture ui;
    auto window = ui.make_window({300, 200});
    auto group = std::make_shared<View>(Rect{10, 10, 200, 100});
    group->set_name("group");
    auto ok = std::make_shared<Button>(Rect{100, 10, 80, 30}, ButtonType::Push, "OK");
    ok->set_name("ok");
    ok->set_key_equivalent(KeyEquivalent::Return);
    int clicks = 0;
    ok->set_action([&](ActionSender&) { ++clicks; });
    auto field = std::make_shared<TextField>(Rect{10, 60, 100, 20});
    field->set_name("field");
    field->set_editable(true);
    ASSERT_TRUE(group->add_subview(ok).ok());
    ASSERT_TRUE(group->add_subview(field).ok());
    ASSERT_TRUE(window->content_view()->add_subview(group).ok());

    ASSERT_TRUE(ok->is_visible());
    EXPECT_EQ(window->default_button(), ok.get());
    // Before hiding, OK is the default button through its Return equivalent, and the loop holds
    // only the editable field, not the button.
    EXPECT_EQ(window->key_view_loop(), std::vector<View*>{field.get()});

    // Only the group's frame moves, yet the button and field inside it also count as not visible.
    ASSERT_TRUE(group->hide_view());
    for (View* view :
         {static_cast<View*>(group.get()), static_cast<View*>(ok.get()), static_cast<View*>(field.get())})
        EXPECT_FALSE(view->is_visible()) << view->label();
    // (160, 35) lies in OK: the group's origin (10, 10) plus OK's (100, 10) puts the button from
    // 110 to 190 across and 20 to 50 up. With OK moved off, the content view itself answers.
    EXPECT_EQ(window->content_view()->hit_test({160, 35}), window->content_view().get());
    EXPECT_EQ(testing::click(*ok).code(), kNotVisible);
    EXPECT_EQ(window->default_button(), nullptr);
    EXPECT_TRUE(window->key_view_loop().empty());
    // The Return press is accepted with code 0, yet with no default button nothing is clicked.
    EXPECT_EQ(testing::press_key(*window, Key::Return).code(), 0);
    EXPECT_EQ(clicks, 0);
    RecordingPainter painter;
    window->display(painter);
    // Drawing the window records no lines for either moved-off view.
    EXPECT_TRUE(painter.lines_of("ok").empty());
    EXPECT_TRUE(painter.lines_of("group").empty());

    // Moving the group back makes OK clickable again.
    ASSERT_TRUE(group->show_view());
    EXPECT_TRUE(testing::click(*ok).ok());
    EXPECT_EQ(clicks, 1);
}

TEST(ViewHiding, TheHiddenFlagAndLyingOutsideTheSuperviewAlsoHide) {
    UiFixture ui;
    auto window = ui.make_window({300, 200});
    auto button = std::make_shared<Button>(Rect{10, 10, 80, 30}, ButtonType::Push, "B");
    ASSERT_TRUE(window->content_view()->add_subview(button).ok());
    button->set_hidden(true);
    EXPECT_FALSE(button->is_visible());
    EXPECT_EQ(testing::click(*button).code(), kNotVisible);
    button->set_hidden(false);
    button->set_frame_origin({400, 10}); // right of the 300-point window
    EXPECT_FALSE(button->is_visible());
    // Lying wholly outside the window, the button has an empty visible rect.
    EXPECT_TRUE(button->visible_rect().is_empty());
    button->set_frame_origin({260, 10}); // half inside
    // With its origin at 260 in a 300-point window, 40 of its 80 points show. The rect is in the
    // button's own coordinates, and a button that is only partly shown can still be clicked.
    EXPECT_EQ(button->visible_rect(), (Rect{0, 0, 40, 30}));
    EXPECT_TRUE(testing::click(*button).ok());
}

TEST(ViewTree, OrdersSubviewsAndRefusesCycles) {
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto a = std::make_shared<View>();
    auto b = std::make_shared<View>();
    auto c = std::make_shared<View>();
    a->set_name("a");
    b->set_name("b");
    c->set_name("c");
    ASSERT_TRUE(parent->add_subview(a).ok());
    // Order trace: a alone; b added below it gives "ba"; c added below a gives "bca"; adding b
    // again above a moves it, giving "cab"; replacing a with d keeps d in a's place and detaches
    // a.
    ASSERT_TRUE(parent->add_subview(b, Ordering::Below).ok());
    ASSERT_TRUE(parent->add_subview(c, Ordering::Below, a.get()).ok());
    auto names = [&] {
        std::string text;
        for (const auto& view : parent->subviews())
            text += view->name();
        return text;
    };
    EXPECT_EQ(names(), "bca");
    ASSERT_TRUE(parent->add_subview(b, Ordering::Above, a.get()).ok()); // moves within the parent
    EXPECT_EQ(names(), "cab");
    auto d = std::make_shared<View>();
    d->set_name("d");
    ASSERT_TRUE(parent->replace_subview(*a, d).ok());
    EXPECT_EQ(names(), "cdb");
    EXPECT_EQ(a->superview(), nullptr);

    // Each refusal returns kParamErr and leaves the order as it was. In turn: c would contain its
    // own ancestor, parent would contain itself, a is placed relative to itself, and a is no
    // longer a subview to replace.
    EXPECT_EQ(c->add_subview(parent).code(), base::kParamErr);
    EXPECT_EQ(parent->add_subview(parent).code(), base::kParamErr);
    EXPECT_EQ(parent->add_subview(a, Ordering::Above, a.get()).code(), base::kParamErr);
    EXPECT_EQ(parent->replace_subview(*a, c).code(), base::kParamErr);
    EXPECT_EQ(names(), "cdb");
}

// The superview grows by 60 across and 30 up, and each flexible part gets an equal share. One
// margin takes all of it (x 10 + 60 = 70, y 20 + 30 = 50). Margin and width split it 30 each (x
// 40, width 60). Three horizontal parts get 20 each (x 30, width 50), while MaxY alone takes the
// vertical change and y stays at 20.
TEST(ViewTree, AutoresizingSharesTheChangeAmongFlexibleParts) {
    struct Case {
        uint32_t mask;
        Rect expected;
    };
    // The superview grows from 100 by 100 to 160 by 130.
    const Case cases[] = {
        {kNotSizable, {10, 20, 30, 40}},
        {kMinXMargin | kMinYMargin, {70, 50, 30, 40}},
        {kWidthSizable | kHeightSizable, {10, 20, 90, 70}},
        {kMinXMargin | kWidthSizable, {40, 20, 60, 40}},
        {kMinXMargin | kWidthSizable | kMaxXMargin | kMaxYMargin, {30, 20, 50, 40}},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
        auto child = std::make_shared<View>(Rect{10, 20, 30, 40});
        child->set_autoresizing_mask(c.mask);
        ASSERT_TRUE(parent->add_subview(child).ok());
        parent->set_frame_size({160, 130});
        EXPECT_EQ(child->frame(), c.expected) << c.mask;
    }
}

TEST(ViewTree, HitTestingFindsTheFrontMostVisibleViewAndConvertsPoints) {
    auto root = std::make_shared<View>(Rect{0, 0, 200, 200});
    auto back = std::make_shared<View>(Rect{10, 10, 100, 100});
    auto front = std::make_shared<View>(Rect{50, 50, 100, 100});
    auto inner = std::make_shared<View>(Rect{5, 5, 10, 10});
    ASSERT_TRUE(root->add_subview(back).ok());
    ASSERT_TRUE(root->add_subview(front).ok());
    ASSERT_TRUE(front->add_subview(inner).ok());
    // front was added after back, so it is in front where they overlap at (80, 80). inner sits at
    // front's (5, 5), which is root (55, 55), so (57, 57) reaches it. (250, 5) is outside the root
    // and gives nullptr.
    EXPECT_EQ(root->hit_test({80, 80}), front.get());
    EXPECT_EQ(root->hit_test({57, 57}), inner.get());
    EXPECT_EQ(root->hit_test({20, 20}), back.get());
    EXPECT_EQ(root->hit_test({5, 5}), root.get());
    EXPECT_EQ(root->hit_test({250, 5}), nullptr);
    front->set_hidden(true);
    // With front hidden, the same point falls through to back.
    EXPECT_EQ(root->hit_test({80, 80}), back.get());

    EXPECT_EQ(inner->convert_to_root({1, 2}), (Point{56, 57}));
    // inner's origin in root is (55, 55) and back's is (10, 10), so back's (0, 0) is (-45, -45) in
    // inner. The point is taken in the given view and returned in inner's coordinates.
    EXPECT_EQ(inner->convert_point({0, 0}, *back), (Point{-45, -45}));
}

TEST(ViewDump, ShowsClassesNamesFramesAndState) {
    UiFixture ui;
    auto window = ui.make_window({200, 100}, "Dump");
    auto check = std::make_shared<Button>(Rect{10, 60, 120, 20}, ButtonType::CheckBox, "Swap");
    check->set_name("swap");
    check->set_state(ControlState::On);
    check->set_tool_tip("Swaps the axes");
    auto hidden = std::make_shared<TextField>(Rect{10, 10, 80, 20}, "a \"b\"");
    hidden->set_enabled(false);
    ASSERT_TRUE(window->content_view()->add_subview(check).ok());
    ASSERT_TRUE(window->content_view()->add_subview(hidden).ok());
    // hide_view moves the field to 10 - 15000 = -14990, which the dump below reports together with
    // the moved-off flag.
    hidden->hide_view();
    EXPECT_EQ(testing::dump_window(*window),
              "Window \"Dump\" {100 100 200 100}\n"
              "  View {0 0 200 100}\n"
              "    Button \"swap\" {10 60 120 20} check-box title=\"Swap\" state=on "
              "tooltip=\"Swaps the axes\"\n"
              "    TextField {-14990 10 80 20} text=\"a \\\"b\\\"\" disabled moved-off\n");
    // The first dump escapes quotes in field text with backslashes, shows the unnamed content view
    // by class alone and the named button with its name in quotes. With frames off and only
    // visible views, the braces disappear and the moved-off field is dropped.
    EXPECT_EQ(testing::dump_view_tree(*window->content_view(), {.frames = false, .visible_only = true}),
              "View\n  Button \"swap\" check-box title=\"Swap\" state=on tooltip=\"Swaps the axes\"\n");
}

} // namespace
} // namespace corvane::ui
