/*
 * Exercises buttons, text fields and sliders through the simulated gestures in
 * platform/ui/testing. Setters change a control quietly, while a user gesture first changes the
 * control's state or value and then sends its action or change callback. Each test owns a
 * UiFixture and a window, adds its controls to the window's content view, and records callbacks
 * into a vector that is compared at the end. Disabled or non-editable controls refuse gestures
 * with kDisabled and record nothing.
 */
#include "platform/ui/button.h"
#include "platform/ui/errors.h"
#include "platform/ui/slider.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_field.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// Collects event strings in order. action() returns a closure that captures this, so the Recorder
// must stay alive while any of those actions can run. The sender is named by its View label, or
// "?" when it is not a View; the expectations below show that this label is the name given to
// set_name, not the title.
struct Recorder {
    std::vector<std::string> events;
    Action action(std::string name) {
        return [this, name](ActionSender& sender) {
            auto* view = dynamic_cast<View*>(&sender);
            events.push_back(name + " from " + (view ? view->label() : "?"));
        };
    }
};

TEST(Buttons, ClicksChangeStateThenSendTheAction) {
    UiFixture ui;
    auto window = ui.make_window();
    Recorder recorder;
    auto check = std::make_shared<Button>(Rect{10, 10, 100, 20}, ButtonType::CheckBox, "Check");
    auto radio = std::make_shared<Button>(Rect{10, 40, 100, 20}, ButtonType::Radio, "Radio");
    auto push = std::make_shared<Button>(Rect{10, 70, 100, 30}, ButtonType::Push, "Push");
    check->set_name("check");
    radio->set_name("radio");
    push->set_name("push");
    check->set_action(recorder.action("check"));
    // Reads the state when the action runs, so the recorded text shows the click changed the state
    // before the action was sent.
    radio->set_action([&](ActionSender&) {
        recorder.events.push_back("radio is " + std::string(to_string(radio->state())));
    });
    push->set_action(recorder.action("push"));
    for (const auto& button : {check, radio, push})
        ASSERT_TRUE(window->content_view()->add_subview(button).ok());

    check->set_state(ControlState::Mixed); // setters send nothing
    radio->set_state(ControlState::Off);
    EXPECT_TRUE(recorder.events.empty());

    // From Mixed a click goes to On and the next to Off, and each click sends the action once.
    ASSERT_TRUE(testing::click(*check).ok());
    EXPECT_EQ(check->state(), ControlState::On);
    ASSERT_TRUE(testing::click(*check).ok());
    EXPECT_EQ(check->state(), ControlState::Off);
    // The radio goes On at the first click and stays On at the second, yet both clicks send the
    // action, giving the two "radio is on" entries.
    ASSERT_TRUE(testing::click(*radio).ok());
    ASSERT_TRUE(testing::click(*radio).ok());
    EXPECT_EQ(radio->state(), ControlState::On);
    ASSERT_TRUE(testing::click(*push).ok());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"check from check", "check from check",
                                                         "radio is on", "radio is on", "push from push"}));

    // Once the button is disabled, both the gesture and perform_click refuse, and the count stays
    // at the five events recorded above.
    push->set_enabled(false);
    EXPECT_EQ(testing::click(*push).code(), kDisabled);
    EXPECT_FALSE(push->perform_click());
    EXPECT_EQ(recorder.events.size(), 5u);
}

TEST(Buttons, SizeToFitFollowsTheTitle) {
    FixedTextMetrics metrics; // 13-point system font: 6.5 points a character
    struct Case {
        ButtonType type;
        const char* title;
        Size expected;
    };
    // OK works the same way: 2 characters at 6.5 points are 13, plus 32 of padding makes 45. A
    // Help button is 25 by 25 even with an empty title.
    const Case cases[] = {
        {ButtonType::Push, "Cancel", {71, 32}}, // ceil(39) + 2 * 16
        {ButtonType::Push, "OK", {45, 32}},
        {ButtonType::CheckBox, "Swap", {48, 20}}, // 18 + 4 + 26
        {ButtonType::Help, "", {25, 25}},
    };
    for (const auto& c : cases) {
        // The starting width of 10 fits no title, so the checks show that size_to_fit keeps the
        // origin {7, 9} and sets only the size.
        Button button({7, 9, 10, c.type == ButtonType::CheckBox ? 20.0 : 32.0}, c.type, c.title);
        button.size_to_fit(metrics);
        EXPECT_EQ(button.frame(), (Rect{7, 9, c.expected.width, c.expected.height})) << c.title;
    }
}

TEST(TextFields, TypingReplacesTheSelectionAndReportsEachChange) {
    UiFixture ui;
    auto window = ui.make_window();
    auto field = std::make_shared<TextField>(Rect{10, 10, 200, 22}, "old text");
    field->set_editable(true);
    field->set_name("url");
    std::vector<std::string> changes;
    field->set_on_text_change([&](TextField& changed) { changes.push_back(changed.string_value()); });
    ASSERT_TRUE(window->content_view()->add_subview(field).ok());

    field->set_string_value("set quietly");
    EXPECT_TRUE(changes.empty());

    // Taking the focus selects everything, so typing replaces it.
    ASSERT_TRUE(testing::type_text(*field, "hé!").ok());
    EXPECT_EQ(field->string_value(), "hé!");
    // The callback runs once per typed character, and the caret ends at 3 with nothing selected,
    // so é counts as one position.
    EXPECT_EQ(changes, (std::vector<std::string>{"h", "hé", "hé!"}));
    EXPECT_EQ(field->selection(), (TextRange{3, 0}));

    // Backspace removes "!" and leaves "hé" with the caret at 2, the left arrow moves the caret to
    // 1, and "l" goes in there, giving "hlé".
    ASSERT_TRUE(testing::press_key(*window, Key::Backspace).ok());
    ASSERT_TRUE(testing::press_key(*window, Key::LeftArrow).ok());
    ASSERT_TRUE(testing::type_text(*field, "l").ok()); // keeps the focus: no select-all
    EXPECT_EQ(field->string_value(), "hlé");
    EXPECT_EQ(changes.back(), "hlé");

    field->set_editable(false);
    EXPECT_EQ(testing::type_text(*field, "x").code(), kDisabled);
    EXPECT_EQ(field->string_value(), "hlé");
}

TEST(TextFields, ReturnSendsTheFieldsActionOrGoesToTheDefaultButton) {
    UiFixture ui;
    auto window = ui.make_window();
    std::vector<std::string> events;
    auto field = std::make_shared<TextField>(Rect{10, 100, 200, 22});
    field->set_editable(true);
    auto ok = std::make_shared<Button>(Rect{300, 10, 80, 32}, ButtonType::Push, "OK");
    ok->set_key_equivalent(KeyEquivalent::Return);
    ok->set_action([&](ActionSender&) { events.push_back("ok"); });
    ASSERT_TRUE(window->content_view()->add_subview(field).ok());
    ASSERT_TRUE(window->content_view()->add_subview(ok).ok());

    // The field has no action yet, so the Return after "a" goes to the button whose key equivalent
    // is Return.
    ASSERT_TRUE(testing::type_text(*field, "a\n").ok());
    EXPECT_EQ(events, std::vector<std::string>{"ok"});

    field->set_action([&](ActionSender&) { events.push_back("field " + field->string_value()); });
    // With an action set, the field takes Return itself. It kept the focus, so "b" is appended to
    // "a" and the action sees "ab".
    ASSERT_TRUE(testing::type_text(*field, "b\n").ok());
    EXPECT_EQ(events, (std::vector<std::string>{"ok", "field ab"}));

    ok->set_enabled(false);
    field->set_action(nullptr);
    // With the field's action cleared and the Return button disabled, Return reaches no handler
    // and no event is added.
    ASSERT_TRUE(testing::press_key(*window, Key::Return).ok());
    EXPECT_EQ(events.size(), 2u);
}

TEST(Sliders, UserMovesAreConstrainedAndSendTheAction) {
    UiFixture ui;
    auto window = ui.make_window();
    auto slider = std::make_shared<Slider>(Rect{10, 10, 200, 20}, 0, 10, 4);
    std::vector<double> values;
    slider->set_action([&](ActionSender&) { values.push_back(slider->double_value()); });
    ASSERT_TRUE(window->content_view()->add_subview(slider).ok());

    slider->set_double_value(99); // clamps, sends nothing
    EXPECT_EQ(slider->double_value(), 10);
    EXPECT_TRUE(values.empty());

    ASSERT_TRUE(testing::move_slider(*slider, 7.8).ok());
    EXPECT_EQ(slider->int_value(), 7); // truncated, as the platform reads it
    ASSERT_TRUE(testing::move_slider(*slider, -3).ok());
    slider->set_number_of_tick_marks(6);
    slider->set_tick_mark_values_only(true);
    // Six marks over 0 to 10 are 10 / (6 - 1) = 2 apart. 5.1 is 0.9 from 6 and 1.1 from 4, so it
    // snaps to 6.
    ASSERT_TRUE(testing::move_slider(*slider, 5.1).ok()); // ticks at 0, 2, 4, 6, 8, 10
    EXPECT_EQ(values, (std::vector<double>{7.8, 0, 6}));
    EXPECT_EQ(slider->set_range(5, 1).code(), base::kParamErr);
}

} // namespace
} // namespace corvane::ui
