/*
 * Tests tables, tab views, text links, scroll views and split views. Changes made in code report
 * nothing, while the simulated gestures call the selection or choice callback and the action.
 * Gestures refuse unknown rows, columns, tabs and links with kNoSuchItem. The scroll and split
 * checks measure y rising upward.
 */
#include "platform/ui/errors.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/split_view.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/testing/gestures.h"
#include "platform/ui/text_view.h"
#include "ui_testing.h"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using test::UiFixture;

// The updater's list: a label and an install check box per row.
struct Updates final : TableDataSource {
    // Each row is a label and an install flag. writes logs every value the table sends back, as
    // column[row]=value.
    std::vector<std::pair<std::string, bool>> rows;
    std::vector<std::string> writes;

    int64_t number_of_rows(TableView&) override { return static_cast<int64_t>(rows.size()); }
    // The "name" column gets the label, and every other column gets the flag as 1 or 0.
    cf::Value object_value(TableView&, const TableColumn& column, int64_t row) override {
        const auto& entry = rows[static_cast<size_t>(row)];
        if (column.identifier == "name")
            return cf::Value::string(entry.first);
        return cf::Value::integer(entry.second ? 1 : 0);
    }
    // Expects an integer value; any nonzero value sets the flag.
    void set_object_value(TableView&, const cf::Value& value, const TableColumn& column,
                          int64_t row) override {
        writes.push_back(column.identifier + "[" + std::to_string(row) +
                         "]=" + std::to_string(*value.as_integer()));
        rows[static_cast<size_t>(row)].second = *value.as_integer() != 0;
    }
};

TEST(TableViews, ClicksSelectRowsAndToggleCheckBoxesThroughTheDataSource) {
    UiFixture ui;
    auto window = ui.make_window();
    auto table = std::make_shared<TableView>(Rect{10, 10, 300, 200});
    table->add_column({"name", "Update", 200, CellKind::Text, false});
    table->add_column({"install", "", 40, CellKind::CheckBox, true});
    auto source = std::make_shared<Updates>();
    source->rows = {{"Driver 3.0.1", false}, {"Pane 3.0.2", true}, {"Readme", false}};
    table->set_data_source(source);
    std::vector<std::string> events;
    table->set_on_selection_change(
        [&](TableView& t) { events.push_back("selected " + std::to_string(t.selected_row())); });
    table->set_action([&](ActionSender&) { events.push_back("action"); });
    ASSERT_TRUE(window->content_view()->add_subview(table).ok());
    EXPECT_EQ(table->number_of_rows(), 0); // nothing until reloaded
    table->reload_data();
    EXPECT_EQ(table->number_of_rows(), 3);
    EXPECT_EQ(*table->value_at(1, "name").as_string(), "Pane 3.0.2");
    // Row 5 is past the three rows and reads as null.
    EXPECT_TRUE(table->value_at(5, "name").is_null());

    // Traced: the first click selects row 0, sends the action and writes 1 through the data
    // source. The second click finds row 0 already selected, so only the action and the write of 0
    // follow. The click on row 1's text column selects and sends the action but writes nothing.
    ASSERT_TRUE(testing::click_table_cell(*table, 0, "install").ok());
    ASSERT_TRUE(testing::click_table_cell(*table, 0, "install").ok());
    ASSERT_TRUE(testing::click_table_cell(*table, 1, "name").ok());
    EXPECT_EQ(source->writes, (std::vector<std::string>{"install[0]=1", "install[0]=0"}));
    EXPECT_EQ(events, (std::vector<std::string>{"selected 0", "action", "action", "selected 1", "action"}));
    EXPECT_EQ(testing::click_table_cell(*table, 3, "name").code(), kNoSuchItem);
    EXPECT_EQ(testing::click_table_cell(*table, 0, "size").code(), kNoSuchItem);

    events.clear();
    table->select_row(2); // programmatic: no callback
    // Once the table has the focus, the up arrow moves the selection from row 2 to row 1 and
    // reports it the way a click does.
    ASSERT_TRUE(testing::focus(*table).ok());
    ASSERT_TRUE(testing::press_key(*window, Key::UpArrow).ok());
    EXPECT_EQ(events, (std::vector<std::string>{"selected 1", "action"}));

    // Shrinking to one row removes the selected row 1, so nothing is left selected.
    source->rows.resize(1);
    table->reload_data();
    EXPECT_EQ(table->selected_row(), -1); // the selected row is gone
    // Dropping the test's only reference ends the data source, and the table then finds no rows.
    source.reset();
    table->reload_data();
    EXPECT_EQ(table->number_of_rows(), 0); // the data source is held weakly
}

// With an empty selection not allowed, reloading selects row 0 and a request for no selection is
// ignored. When the selected row disappears, the selection moves to the last row left.
TEST(TableViews, AListThatMustKeepASelectionKeepsOne) {
    auto table = std::make_shared<TableView>(Rect{0, 0, 100, 100});
    table->add_column({"label", "", 100, CellKind::Text, false});
    table->set_allows_empty_selection(false);
    auto source = std::make_shared<Updates>();
    source->rows = {{"a", false}, {"b", false}};
    table->set_data_source(source);
    table->reload_data();
    EXPECT_EQ(table->selected_row(), 0);
    table->select_row(-1);
    EXPECT_EQ(table->selected_row(), 0);
    table->select_row(1);
    source->rows.resize(1);
    table->reload_data();
    EXPECT_EQ(table->selected_row(), 0); // moved to the last row left
}

TEST(TabViews, ShowTheSelectedItemsViewAndReportOnlyTheUsersChoice) {
    UiFixture ui;
    auto window = ui.make_window();
    auto tabs = std::make_shared<TabView>(Rect{0, 0, 400, 300});
    ASSERT_TRUE(window->content_view()->add_subview(tabs).ok());
    auto buttons = std::make_shared<View>();
    auto scrolling = std::make_shared<View>();
    std::vector<std::string> chosen;
    tabs->set_on_did_select([&](TabView&, TabViewItem& item) { chosen.push_back(item.label()); });
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Buttons", buttons)).ok());
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Scrolling", scrolling)).ok());
    EXPECT_EQ(tabs->selected_index(), 0); // the first item added is selected
    EXPECT_EQ(buttons->superview(), tabs.get());
    // The tab view is 300 high and its content area 276, which leaves 24 points for the tabs.
    EXPECT_EQ(buttons->frame(), (Rect{0, 0, 400, 276}));

    // Selecting in code swaps the shown view but does not call the did-select callback.
    tabs->select_item_at(1);
    EXPECT_EQ(buttons->superview(), nullptr);
    EXPECT_EQ(scrolling->superview(), tabs.get());
    EXPECT_TRUE(chosen.empty());
    ASSERT_TRUE(testing::choose_tab(*tabs, "Buttons").ok());
    EXPECT_EQ(chosen, std::vector<std::string>{"Buttons"});
    EXPECT_EQ(testing::choose_tab(*tabs, "Acceleration").code(), kNoSuchItem);

    // Rebuilding the bar, as a device change does.
    const int64_t remembered = tabs->index_of_item_with_view(buttons.get());
    EXPECT_EQ(remembered, 0);
    // Removing every item clears the selection and takes the shown view out of the tab view.
    // Adding an item to the empty bar shows that item's view again.
    tabs->remove_all_items();
    EXPECT_EQ(tabs->selected_index(), -1);
    EXPECT_EQ(buttons->superview(), nullptr);
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Scrolling", scrolling)).ok());
    EXPECT_EQ(scrolling->superview(), tabs.get());
}

TEST(TextViews, LinksHaveRectanglesAndClicksReportTheirURL) {
    UiFixture ui;
    auto window = ui.make_window({300, 200});
    auto text = std::make_shared<TextView>(Rect{0, 100, 200, 40});
    text->set_editable(false);
    text->set_alignment(TextAlignment::Center);
    AttributedString copyright("See ", TextAttributes::of(Font::system(10)));
    copyright.append("our site",
                     {Font::system(10), Color::blue_color(), true, std::string("https://corvane.example")});
    copyright.append(".", TextAttributes::of(Font::system(10)));
    text->set_attributed_string(copyright);
    std::vector<std::string> opened;
    text->set_on_link_clicked([&](TextView&, const std::string& url) { opened.push_back(url); });
    ASSERT_TRUE(window->content_view()->add_subview(text).ok());

    // "See our site." is 13 characters (65 points), centred in 200: it starts at 67.5.
    const auto links = text->link_areas(ui.metrics);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, "https://corvane.example");
    EXPECT_EQ(links[0].rects, std::vector<Rect>{(Rect{87.5, 27.5, 40, 12.5})});

    // The text view's frame starts at y 100, so (100, 130) becomes (100, 30) inside it. That lies
    // within x 87.5 to 127.5 and y 27.5 to 40, while x 10 misses.
    window->send_mouse_down({100, 130}); // inside the link
    window->send_mouse_down({10, 130});  // outside
    ASSERT_TRUE(testing::click_link(*text, 0).ok());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://corvane.example", "https://corvane.example"}));
    EXPECT_EQ(testing::click_link(*text, 1).code(), kNoSuchItem);
    // A text view that is not selectable refuses link clicks with kDisabled.
    text->set_selectable(false);
    EXPECT_EQ(text->user_clicked_link(0).code(), kDisabled);
}

TEST(ScrollViews, ShowTheDocumentFromItsTop) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 215, 100});
    auto document = std::make_shared<View>(Rect{0, 0, 200, 500});
    scroll->set_document_view(document);
    // The document is 500 high and 100 of it shows, so the view starts at 500 - 100 = 400, the
    // document's top. A scroll past the end is held at 400.
    EXPECT_EQ(scroll->document_visible_rect(), (Rect{0, 400, 200, 100}));
    scroll->scroll_to_point({0, 50});
    EXPECT_EQ(scroll->document_visible_rect(), (Rect{0, 50, 200, 100}));
    scroll->scroll_to_point({0, 9000});
    EXPECT_EQ(scroll->document_visible_rect(), (Rect{0, 400, 200, 100}));
}

TEST(SplitViews, ShareTheRoomAndMoveTheirDivider) {
    auto split = std::make_shared<SplitView>(Rect{0, 0, 100, 209}, SplitDirection::Horizontal);
    auto list = std::make_shared<View>(Rect{0, 0, 100, 100});
    auto description = std::make_shared<View>(Rect{0, 0, 100, 300});
    ASSERT_TRUE(split->add_subview(list).ok());
    ASSERT_TRUE(split->add_subview(description).ok());
    // At 209 high with 200 of room, the divider is 9 thick. 1 to 3 of 200 is 50 and 150, and the
    // list above the divider starts at 150 + 9 = 159.
    split->adjust_subviews(); // 200 points of room, shared 1 to 3; the first on top
    EXPECT_EQ(list->frame(), (Rect{0, 159, 100, 50}));
    EXPECT_EQ(description->frame(), (Rect{0, 0, 100, 150}));
    // Putting divider 0 at 120 makes the list 120 high and the other view 200 - 120 = 80, and the
    // list starts at 80 + 9 = 89. Two views have only divider 0, so index 1 is refused.
    ASSERT_TRUE(split->set_position_of_divider(120, 0).ok());
    EXPECT_EQ(list->frame(), (Rect{0, 89, 100, 120}));
    EXPECT_EQ(description->frame(), (Rect{0, 0, 100, 80}));
    EXPECT_EQ(split->set_position_of_divider(10, 1).code(), base::kParamErr);
}

} // namespace
} // namespace corvane::ui
