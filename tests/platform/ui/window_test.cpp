/*
 * Tests keyboard handling in a window built as a small form. It covers the key-view loop taken
 * from positions or from next-key-view links, and Return, Escape and Command-period going to the
 * default and cancel buttons unless a focused text view keeps the key. It also checks which views
 * may become first responder.
 */
#include "platform/ui/button.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// The window, its views and a log of button actions; build's action lambdas capture the Form by
// reference, so the Form must stay in place while the window can still fire them.
struct Form {
    std::shared_ptr<Window> window;
    std::shared_ptr<TextField> name;
    std::shared_ptr<TextField> url;
    std::shared_ptr<TextView> notes;
    std::shared_ptr<Button> ok;
    std::shared_ptr<Button> cancel;
    std::vector<std::string> events;
};

// Fields laid out top to bottom and left to right: url (right of name), name, notes.
void build(UiFixture& ui, Form& form) {
    form.window = ui.make_window({400, 300});
    // y grows upward here, so name and url at 250 sit above notes at 100.
    form.name = std::make_shared<TextField>(Rect{10, 250, 150, 22});
    form.url = std::make_shared<TextField>(Rect{200, 250, 150, 22});
    form.notes = std::make_shared<TextView>(Rect{10, 100, 380, 100});
    form.name->set_name("name");
    form.url->set_name("url");
    form.notes->set_name("notes");
    form.name->set_editable(true);
    form.url->set_editable(true);
    form.ok = std::make_shared<Button>(Rect{300, 10, 80, 32}, ButtonType::Push, "OK");
    form.cancel = std::make_shared<Button>(Rect{210, 10, 80, 32}, ButtonType::Push, "Cancel");
    form.ok->set_name("ok");
    form.cancel->set_name("cancel");
    form.ok->set_key_equivalent(KeyEquivalent::Return);
    form.cancel->set_key_equivalent(KeyEquivalent::Escape);
    form.ok->set_action([&form](ActionSender&) { form.events.push_back("ok"); });
    form.cancel->set_action([&form](ActionSender&) { form.events.push_back("cancel"); });
    // The views are added in an order unlike the focus order, so the loops below must come from
    // positions and links, not from insertion.
    for (const ViewPointer& view :
         std::initializer_list<ViewPointer>{form.notes, form.url, form.name, form.ok, form.cancel})
        EXPECT_TRUE(form.window->content_view()->add_subview(view).ok());
}

std::string focused(const Window& window) {
    const View* view = window.first_responder();
    // Gives "none" when nothing has the focus.
    return view ? view->label() : "none";
}

TEST(KeyViewLoop, RunsTopToBottomThenLeftToRightWithoutLinks) {
    UiFixture ui;
    Form form;
    build(ui, form);
    form.notes->set_editable(false); // an editable text view keeps Tab for its text
    std::vector<std::string> order;
    // Starting with no focus, four Tabs visit name, url and notes, then wrap to name; BackTab from
    // name goes back to notes.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(testing::press_key(*form.window, Key::Tab).ok());
        order.push_back(focused(*form.window));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"name", "url", "notes", "name"}));
    ASSERT_TRUE(testing::press_key(*form.window, Key::BackTab).ok());
    EXPECT_EQ(focused(*form.window), "notes");

    // With full keyboard access the buttons join the loop.
    ui.application.set_full_keyboard_access(true);
    // Five views: the three text views plus OK and Cancel.
    EXPECT_EQ(form.window->key_view_loop().size(), 5u);
    ASSERT_TRUE(testing::focus(*form.ok).ok());
    // A typed space on the focused button fires its action.
    ASSERT_TRUE(testing::press_key(*form.window, KeyEvent::typed(U' ')).ok());
    EXPECT_EQ(form.events, std::vector<std::string>{"ok"});
}

TEST(KeyViewLoop, FollowsLinksFromTheInitialFirstResponder) {
    UiFixture ui;
    Form form;
    build(ui, form);
    form.url->set_next_key_view(form.notes.get());
    form.notes->set_next_key_view(form.name.get());
    form.name->set_next_key_view(form.url.get());
    // Tabbing starts at url, the initial first responder, and then follows the links url, notes,
    // name.
    form.window->set_initial_first_responder(form.url.get());
    form.notes->set_editable(false);
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(testing::press_key(*form.window, Key::Tab).ok());
        order.push_back(focused(*form.window));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"url", "notes", "name", "url"}));
    // With notes moved off, Tab from url goes on to name, the link after notes.
    form.notes->hide_view(); // a hidden link is skipped
    ASSERT_TRUE(testing::press_key(*form.window, Key::Tab).ok());
    EXPECT_EQ(focused(*form.window), "name");
}

TEST(KeyDispatch, ReturnAndEscapeGoToTheDefaultAndCancelButtonsUnlessTheFocusUsesThem) {
    UiFixture ui;
    Form form;
    build(ui, form);
    // With no focus, Return clicks OK, and Escape and Command-period both click Cancel.
    ASSERT_TRUE(testing::press_key(*form.window, Key::Return).ok());
    ASSERT_TRUE(testing::press_key(*form.window, Key::Escape).ok());
    ASSERT_TRUE(testing::press_key(*form.window, KeyEvent::typed(U'.', Modifiers::Command)).ok());
    EXPECT_EQ(form.events, (std::vector<std::string>{"ok", "cancel", "cancel"}));

    // A text view keeps Return and Tab for its text.
    ASSERT_TRUE(testing::type_text(*form.notes, "a\nb\tc").ok());
    EXPECT_EQ(form.notes->string(), "a\nb\tc");
    EXPECT_EQ(focused(*form.window), "notes");
    EXPECT_EQ(form.events.size(), 3u);

    form.cancel->hide_view();
    // With Cancel moved off, Escape clicks nothing.
    ASSERT_TRUE(testing::press_key(*form.window, Key::Escape).ok());
    EXPECT_EQ(form.events.size(), 3u);
}

TEST(Focus, OnlyViewsOfThisWindowThatAcceptItTakeIt) {
    UiFixture ui;
    Form form;
    build(ui, form);
    // A button is refused without full keyboard access, and a field of another window is refused;
    // a focused view removed from its window leaves no first responder.
    EXPECT_FALSE(form.window->make_first_responder(form.ok.get())); // buttons need full keyboard access
    auto other = ui.make_window({100, 100}, "Other");
    auto stranger = std::make_shared<TextField>(Rect{0, 0, 50, 20});
    stranger->set_editable(true);
    ASSERT_TRUE(other->content_view()->add_subview(stranger).ok());
    EXPECT_FALSE(form.window->make_first_responder(stranger.get()));
    EXPECT_TRUE(form.window->make_first_responder(form.url.get()));
    form.url->remove_from_superview();
    EXPECT_EQ(form.window->first_responder(), nullptr); // a view that left the window loses the focus
}

} // namespace
} // namespace corvane::ui
