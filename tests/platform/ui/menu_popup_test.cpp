/*
 * Tests menus and pop-up buttons. A Menu keeps its items in order, allows repeated titles and
 * finds items by title, tag or represented object, returning the first match or -1. A PopUpButton
 * shows its menu either as a pop-up, whose chosen item becomes the selected and checked one, or as
 * a pull-down, whose first item only titles the button. A gesture opens the menu, which calls its
 * will-open callback, and then sends the chosen item's action, or the pop-up's own action when the
 * item has none.
 */
#include "platform/ui/errors.h"
#include "platform/ui/menu.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/testing/gestures.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions that
// return void.
std::shared_ptr<PopUpButton> add_popup(Window& window, PopUpKind kind) {
    auto popup = std::make_shared<PopUpButton>(Rect{20, 20, 160, 26}, kind);
    popup->set_name(kind == PopUpKind::PullDown ? "add" : "sets");
    EXPECT_TRUE(window.content_view()->add_subview(popup).ok());
    return popup;
}

TEST(Menus, AllowRepeatedTitlesAndFindTheFirst) {
    Menu menu("Sets");
    menu.add_item_with_title("Mail", 1);
    menu.add_separator();
    // Titles may repeat in a Menu, and the separator takes index 1, so this second Mail is at
    // index 2.
    menu.add_item_with_title("Mail", 2).set_represented_object(std::string("com.example.mail"));
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu.index_of_item_with_title("Mail"), 0);
    EXPECT_EQ(menu.index_of_item_with_tag(2), 2);
    EXPECT_EQ(menu.index_of_item_with_represented_object(std::string("com.example.mail")), 2);
    EXPECT_EQ(menu.index_of_item_with_title("Safari"), -1);

    auto stray = std::make_shared<MenuItem>("Stray");
    ASSERT_TRUE(menu.add_item(stray).ok());
    // An item already in a menu cannot join another, and an index past the end is refused; both
    // give kParamErr.
    EXPECT_EQ(Menu("Other").add_item(stray).code(), base::kParamErr); // one menu per item
    EXPECT_EQ(menu.remove_item_at(7).code(), base::kParamErr);
}

TEST(Menus, AutomaticEnablingOverridesTheItemsFlag) {
    Menu menu;
    auto& item = menu.add_item_with_title("Eject");
    item.set_enabled(false);
    menu.add_separator();
    // While the menu enables items automatically, the item's own false flag is ignored, but the
    // separator is still reported disabled.
    EXPECT_TRUE(menu.is_item_enabled(item));
    EXPECT_FALSE(menu.is_item_enabled(*menu.item_at(1)));
    menu.set_autoenables_items(false);
    EXPECT_FALSE(menu.is_item_enabled(item));
    // With automatic enabling off, the item's flag counts, so choosing it gives kDisabled, and
    // index 5 does not exist.
    EXPECT_EQ(menu.user_chose(0).code(), kDisabled);
    EXPECT_EQ(menu.user_chose(5).code(), kNoSuchItem);
}

TEST(PopUpButtons, TheFaceCanShowATitleThatIsNotTheSelectedItems) {
    UiFixture ui;
    auto window = ui.make_window();
    auto popup = add_popup(*window, PopUpKind::PopUp);
    popup->add_items_with_titles({"Click", "Double click", "Keystroke"});
    EXPECT_EQ(popup->index_of_selected_item(), 0); // adding to an empty pop-up selects the first
    EXPECT_EQ(popup->face_title(), "Click");

    // With the face no longer taken from the menu, selecting in code or by a gesture moves the
    // selection and check mark but leaves the fixed face title.
    popup->set_uses_item_from_menu(false);
    popup->set_face_title("Shift+Cmd+Left Arrow");
    popup->select_item_at(2);
    EXPECT_EQ(popup->title_of_selected_item(), "Keystroke");
    EXPECT_EQ(popup->face_title(), "Shift+Cmd+Left Arrow");
    ASSERT_TRUE(testing::choose_menu_item(*popup, "Double click").ok());
    EXPECT_EQ(popup->face_title(), "Shift+Cmd+Left Arrow");
    // > marks the selected item and [x] its checked state.
    EXPECT_EQ(testing::dump_popup(*popup), "PopUpButton \"sets\" face=\"Shift+Cmd+Left Arrow\"\n"
                                           "  [ ] \"Click\" tag=0\n"
                                           "> [x] \"Double click\" tag=0\n"
                                           "  [ ] \"Keystroke\" tag=0\n");
}

TEST(PopUpButtons, ADeselectedPopUpHasNoSelectedItem) {
    UiFixture ui;
    auto window = ui.make_window();
    auto popup = add_popup(*window, PopUpKind::PopUp);
    popup->add_items_with_titles({"Slow", "Fast"});
    popup->item_at(0)->set_tag(1);
    popup->item_at(1)->set_tag(5);

    EXPECT_TRUE(popup->select_item_with_tag(5));
    EXPECT_EQ(popup->item_at(1)->state(), ControlState::On);
    // A tag that no item has clears the selection rather than keeping the old one, so the checked
    // item goes Off and the titles read as empty.
    EXPECT_FALSE(popup->select_item_with_tag(3)); // no such speed: nothing is selected
    EXPECT_EQ(popup->index_of_selected_item(), -1);
    EXPECT_EQ(popup->selected_item(), nullptr);
    EXPECT_EQ(popup->title_of_selected_item(), "");
    EXPECT_EQ(popup->face_title(), "");
    EXPECT_EQ(popup->item_at(1)->state(), ControlState::Off);
    popup->select_item_at(1);
    // -1 deselects, like an unmatched tag.
    popup->select_item_at(-1);
    EXPECT_EQ(popup->selected_item(), nullptr);
    popup->remove_all_items();
    EXPECT_EQ(popup->index_of_selected_item(), -1);
}

TEST(PopUpButtons, APullDownUsesItsFirstItemAsTitle) {
    UiFixture ui;
    auto window = ui.make_window();
    auto popup = add_popup(*window, PopUpKind::PullDown);
    popup->add_items_with_titles({"Add", "Mail", "Safari"});
    EXPECT_EQ(popup->index_of_selected_item(), -1); // a pull-down selects nothing by itself
    EXPECT_EQ(popup->face_title(), "Add");
    std::vector<std::string> chosen;
    popup->set_action([&](ActionSender&) { chosen.push_back(popup->title_of_selected_item()); });

    // The action still reads "Safari" as the selected title, though the face keeps "Add" and no
    // check mark is set.
    ASSERT_TRUE(testing::choose_menu_item(*popup, "Safari").ok());
    EXPECT_EQ(popup->face_title(), "Add");
    EXPECT_EQ(popup->item_at(2)->state(), ControlState::Off); // pull-downs leave the check marks alone
    // The first item only titles a pull-down, so it cannot be chosen by title, and user_chose
    // refuses its index 0.
    EXPECT_EQ(testing::choose_menu_item(*popup, "Add").code(), kNoSuchItem);
    EXPECT_EQ(popup->user_chose(0).code(), kDisabled);
    EXPECT_EQ(chosen, std::vector<std::string>{"Safari"});
}

TEST(PopUpButtons, AddingATitleTheMenuHasReplacesThatItem) {
    PopUpButton popup;
    popup.add_item_with_title("Default");
    popup.add_item_with_title("Work");
    popup.add_item_with_title("Default");
    // Adding a title the menu already has removes the earlier item and appends a new one, so
    // Default, Work, Default leaves Work, Default.
    EXPECT_EQ(popup.item_titles(), (std::vector<std::string>{"Work", "Default"}));
    // Equal titles need an item added under another title and retitled, as the platform needs.
    popup.add_item_with_title("___New Menu Item___").set_title("Work");
    EXPECT_EQ(popup.item_titles(), (std::vector<std::string>{"Work", "Default", "Work"}));
}

TEST(PopUpButtons, OpeningRebuildsTheMenuAndTheChosenItemsActionWins) {
    UiFixture ui;
    auto window = ui.make_window();
    auto popup = add_popup(*window, PopUpKind::PullDown);
    std::vector<std::string> events;
    int opened = 0;
    popup->menu().set_autoenables_items(false);
    // Runs each time a gesture opens the menu and rebuilds it, so the menu is empty until the
    // first gesture. Automatic enabling is off so that the disabled flag on Off counts.
    popup->menu().set_on_will_open([&](Menu& menu) {
        ++opened;
        menu.remove_all_items();
        menu.add_item_with_title("Add");
        auto& mail = menu.add_item_with_title("Mail", 1);
        mail.set_action(
            [&](ActionSender& sender) { events.push_back("item " + sender_as<MenuItem>(sender)->title()); });
        menu.add_item_with_title("Browse…", 0);
        menu.add_item_with_title("Off", 9).set_enabled(false);
    });
    popup->set_action([&](ActionSender& sender) {
        events.push_back("popup " + std::string(sender_as<PopUpButton>(sender)->title_of_selected_item()));
    });

    EXPECT_EQ(popup->item_count(), 0u);
    // Mail has its own action, which is sent instead of the pop-up's. The pop-up's action runs for
    // Browse…, which has none.
    ASSERT_TRUE(testing::choose_menu_item(*popup, "Mail").ok());
    ASSERT_TRUE(testing::choose_menu_item_with_tag(*popup, 0).ok()); // tag 0 past the title item
    // The third gesture still opens and rebuilds the menu before Off is refused, so the count
    // reaches 3.
    EXPECT_EQ(testing::choose_menu_item(*popup, "Off").code(), kDisabled);
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(events, (std::vector<std::string>{"item Mail", "popup Browse…"}));
    EXPECT_EQ(testing::dump_menu(popup->menu()), "[ ] \"Add\" tag=0\n"
                                                 "[ ] \"Mail\" tag=1 action\n"
                                                 "[ ] \"Browse…\" tag=0\n"
                                                 "[ ] \"Off\" tag=9 disabled\n");

    // A disabled pop-up refuses before opening its menu, so the callback count stays at 3.
    popup->set_enabled(false);
    EXPECT_EQ(testing::choose_menu_item(*popup, "Mail").code(), kDisabled);
    EXPECT_EQ(opened, 3);
}

TEST(Menus, DumpShowsMarksObjectsSeparatorsAndSubmenus) {
    Menu menu;
    auto& first = menu.add_item_with_title("Default", 0);
    first.set_state(ControlState::On);
    first.set_action_name("handleSwitchAppset:");
    menu.add_separator();
    menu.add_item_with_title("Mail", 1).set_represented_object(std::string("Mail"));
    auto more = std::make_shared<Menu>("More");
    more->add_item_with_title("Quit", 3).set_state(ControlState::Mixed);
    menu.add_item_with_title("More", 2).set_submenu(more);
    // [x], [ ] and [-] show On, Off and Mixed. Action names and represented objects are appended,
    // and a submenu's items follow its item, indented four spaces.
    EXPECT_EQ(testing::dump_menu(menu), "[x] \"Default\" tag=0 action=handleSwitchAppset:\n"
                                        "---\n"
                                        "[ ] \"Mail\" tag=1 object=\"Mail\"\n"
                                        "[ ] \"More\" tag=2\n"
                                        "    [-] \"Quit\" tag=3\n");
}

} // namespace
} // namespace corvane::ui
