// The Qt backend under QT_QPA_PLATFORM=offscreen: the person works the Qt widgets (QTest) and the model
// answers; model setters show in the widgets on the next loop turn; the RunLoop keeps serving its
// sources while Qt windows and modal dialogs are up. Also writes the alert sheet's screenshots through
// both backends into $CORVANE_BUILD_DIR/screenshots for a person to look at.
#include "loop_fixture.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/ui/button.h"
#include "platform/ui/desktop_presenters.h"
#include "platform/ui/desktop_windows.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/snapshot/png_snapshot.h"
#include "platform/ui/split_view.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui_qt/qt_desktop.h"
#include "sheets/alert_sheet.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace corvane::ui::qt {
namespace {

namespace fs = std::filesystem;

// Folder holding the alert sheet's layout file and its PNG images, under the source directory
// given at build time.
const fs::path kSheetResources = fs::path(CORVANE_SOURCE_DIR) / "resources" / "sheets";

// A sheet host for these tests. The help book name is the only localized key, and every other key
// comes back as its own text. There is no help button font. Opening help only records
// "book#anchor" in help_calls for the alert test to check.
class Host final : public sheets::SheetHost {
public:
    explicit Host(Application& application) : application_(application) {}
    Application& application() override { return application_; }
    std::optional<Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override {
        return key == "keyHelpBookName" ? "TrackDeck Help" : std::string(key);
    }
    void open_help_book(std::string_view book, std::string_view anchor) override {
        help_calls.push_back(std::string(book) + "#" + std::string(anchor));
    }
    std::vector<std::string> help_calls;

private:
    Application& application_;
};

// Fixture members are built in declaration order, each after what it uses: the loop on the clock,
// the scripted panels on the loop, the application on loop, metrics and panels, and the host on
// the application. desktop is destroyed first, before the application it was started for.
class QtDesktopTest : public ::testing::Test {
protected:
    // Set once for the suite, before SetUp starts Qt, so Qt uses the offscreen platform; the last
    // argument replaces any existing value.
    static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

    // Each test starts a fresh Qt desktop for the fixture's application; if starting fails, the
    // test stops and shows the error's context.
    void SetUp() override {
        auto started = QtDesktop::start(application);
        ASSERT_TRUE(started.ok()) << started.error().context();
        desktop = std::move(*started);
    }

    // Makes a window at (100, 100) of the given size, orders it front and makes it the
    // application's main and key window; the returned shared pointer keeps it alive.
    std::shared_ptr<Window> main_window(Size size = {480, 300}, std::string title = "Main") {
        auto window = std::make_shared<Window>(application, Rect{100, 100, size.width, size.height}, title);
        window->order_front();
        application.set_main_window(window.get());
        application.set_key_window(window.get());
        return window;
    }

    // Reads AlertSheet.layout, with each named image taken from the PNG of that name beside it; a
    // PNG whose size can't be read gets an empty size. EXPECT is used rather than ASSERT because
    // gtest's ASSERT macros need a function returning void.
    std::shared_ptr<sheets::ComCorvaneTDAlertSheet> make_alert() {
        LayoutOptions options;
        options.images = [](std::string_view name) -> ImagePointer {
            const fs::path file = kSheetResources / (std::string(name) + ".png");
            auto size = read_png_size(file);
            return std::make_shared<Image>(std::string(name), size ? *size : Size{}, file);
        };
        auto layout = read_layout_file(kSheetResources / "AlertSheet.layout", options);
        EXPECT_TRUE(layout.ok());
        auto alert = sheets::ComCorvaneTDAlertSheet::create(host, std::move(layout).value());
        EXPECT_TRUE(alert.ok());
        return *alert;
    }

    // One loop turn: the mirror shows what the model holds now.
    void turn() { loop.run_once(runloop::WaitMode::NoWait); }

    // Looks up the Qt widget the desktop made for a model view; qobject_cast yields nullptr when
    // there is none or it is not a T, so tests check the result before using it.
    template <typename T>
    T* widget(const View& view) {
        return qobject_cast<T*>(desktop->widget_for(view));
    }

    runloop::test::Watchdog watchdog;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    // Text measured with cairo; this object is shared by the fixture's application and by the
    // second application in the file-dialog test.
    std::unique_ptr<TextMetrics> metrics = snapshot::make_cairo_text_metrics();
    // Scripted open panels on the same loop; the fixture's application uses them, while the
    // file-dialog test builds its own application on the desktop's panels.
    ScriptedOpenPanels panels{loop};
    Application application{loop, *metrics, panels};
    Host host{application};
    std::unique_ptr<QtDesktop> desktop;
};

TEST_F(QtDesktopTest, TheAlertSheetAnswersOnceThroughItsQtButtons) {
    struct Case {
        const char* name;
        std::optional<std::string> cancel;
        std::optional<std::string> help;
        bool click_ok;
        int32_t expected;
    };
    // Expected answers: clicking OK gives 1 and clicking Cancel gives 0; only the third case has a
    // help anchor.
    const Case cases[] = {
        {"one button", std::nullopt, std::nullopt, true, 1},
        {"two buttons, cancel", "Don't Save", std::nullopt, false, 0},
        {"three buttons, help then OK", "Cancel", "anchor-save", true, 1},
    };
    // Each case builds its own main window and alert and closes the window at the end, so cases
    // don't share Qt windows.
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto main = main_window();
        auto alert = make_alert();
        // A cancel or help title given as nullopt means that button is not offered.
        alert->set_alert_text("Save the changes?", "Your settings are kept in the driver until you quit.",
                              "Save", test_case.cancel, test_case.help);
        std::vector<int32_t> answers;
        alert->start_sheet_and_respond(sheets::SheetCompletion(
            [&answers](int32_t value, sheets::SheetObject) { answers.push_back(value); }));
        // One turn after starting, so the desktop has made the sheet's widgets before they are
        // looked up.
        turn();

        QWidget* sheet = desktop->widget_for(*alert);
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        // The sheet is modal to its window only, not to the whole application.
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        auto* ok = widget<QPushButton>(alert->ok_button());
        auto* cancel = widget<QPushButton>(alert->cancel_button());
        ASSERT_TRUE(ok && cancel);
        EXPECT_EQ(ok->text(), "Save");
        EXPECT_EQ(cancel->isVisible(), test_case.cancel.has_value()) << "a missing button is moved off";
        // The help button is found by name; if the layout has none, the help checks are skipped.
        auto* help_button = alert->content_view()->find<Button>("helpButton");
        if (help_button) {
            QWidget* help = desktop->widget_for(*help_button);
            ASSERT_NE(help, nullptr);
            EXPECT_EQ(help->isVisible(), test_case.help.has_value());
            if (test_case.help) {
                QTest::mouseClick(help, Qt::LeftButton);
                turn();
                // The host joins the localized book name and the anchor with "#", so the recorded
                // call ends with the case's anchor.
                EXPECT_EQ(host.help_calls.back(), "TrackDeck Help#" + *test_case.help);
                EXPECT_TRUE(answers.empty()) << "help leaves the alert up";
            }
        }

        // The click goes to the Qt button, and the test turns the loop twice before checking that
        // exactly one answer arrived and the sheet's widget is gone.
        QTest::mouseClick(test_case.click_ok ? ok : cancel, Qt::LeftButton);
        turn();
        turn();
        EXPECT_EQ(answers, std::vector<int32_t>{test_case.expected});
        EXPECT_EQ(desktop->widget_for(*alert), nullptr) << "the sheet is gone from the screen";
        // Closing and ordering out the main window, then one turn, so the next case starts with no
        // window left over from this one.
        main->close();
        main->order_out();
        turn();
    }
}

// Checks that changes reach the model as each key is typed, with no loop turn in between.
TEST_F(QtDesktopTest, TypingIntoTheQtFieldReachesTheModelKeyByKey) {
    auto window = main_window();
    auto field = std::make_shared<TextField>(Rect{20, 240, 240, 24});
    field->set_editable(true);
    field->set_bezeled(true);
    std::vector<std::string> seen;
    field->set_on_text_change([&seen](TextField& changed) { seen.push_back(changed.string_value()); });
    ASSERT_TRUE(window->content_view()->add_subview(field).ok());
    turn();

    auto* edit = widget<QLineEdit>(*field);
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "abc");
    // One change per key: "a", "ab", "abc"; the Backspace adds a fourth change, "ab".
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "abc"}));
    EXPECT_EQ(field->string_value(), "abc");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(field->string_value(), "ab");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(edit->text(), "ab") << "the widget shows what the model made of the keys";
}

TEST_F(QtDesktopTest, ChoosingAPopUpItemInQtSelectsTheSameModelItem) {
    auto window = main_window();
    auto popup = std::make_shared<PopUpButton>(Rect{20, 200, 180, 26});
    // Tags 10, 20 and 30, each item carrying its title plus " curve" as represented object; the
    // separator inserted at index 2 makes the menu Slow, Medium, separator, Fast.
    const std::pair<const char*, int64_t> items[] = {{"Slow", 10}, {"Medium", 20}, {"Fast", 30}};
    for (const auto& [title, tag] : items) {
        MenuItem& item = popup->menu().add_item_with_title(title, tag);
        item.set_represented_object(std::string(title) + " curve");
    }
    ASSERT_TRUE(popup->menu().insert_item(MenuItem::separator(), 2).ok());
    // Slow is selected before the widget is made, so the Qt button starts with Slow as its title.
    popup->select_item_at(0);
    int actions = 0;
    popup->set_action([&actions](ActionSender&) { ++actions; });
    int opened = 0;
    popup->menu().set_on_will_open([&opened](Menu&) { ++opened; });
    ASSERT_TRUE(window->content_view()->add_subview(popup).ok());
    turn();

    auto* button = widget<QPushButton>(*popup);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->text().startsWith("Slow"));
    // Clicking the Qt button opens the menu as a QMenu child of the button, and the model's
    // will-open callback has already run by then.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(opened, 1) << "the model's will-open moment comes first";
    auto* menu = button->findChild<QMenu*>();
    ASSERT_TRUE(menu && menu->isVisible());
    QAction* fast = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "Fast")
            fast = action;
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(menu->actions().size(), 4) << "three items and the separator";
    // Choosing Fast selects the model item tagged 30 and calls the action once, before any turn;
    // the button's title catches up only after the turn.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(fast).center());

    ASSERT_NE(popup->selected_item(), nullptr);
    EXPECT_EQ(popup->selected_item()->tag(), 30);
    ASSERT_NE(popup->selected_item()->represented_as<std::string>(), nullptr);
    EXPECT_EQ(*popup->selected_item()->represented_as<std::string>(), "Fast curve");
    EXPECT_EQ(actions, 1);
    turn();
    EXPECT_TRUE(button->text().startsWith("Fast"));
}

TEST_F(QtDesktopTest, ModelSettersShowOnTheNextLoopTurn) {
    auto window = main_window({400, 200}, "Before");
    auto push = std::make_shared<Button>(Rect{20, 20, 100, 32}, ButtonType::Push, "Apply");
    auto check = std::make_shared<Button>(Rect{20, 70, 200, 20}, ButtonType::CheckBox, "Scroll sideways");
    auto label = std::make_shared<TextField>(Rect{20, 110, 300, 20}, "Old text");
    auto popup = std::make_shared<PopUpButton>(Rect{200, 20, 150, 26});
    popup->add_items_with_titles({"One", "Two"});
    for (const auto& view : std::vector<ViewPointer>{push, check, label, popup})
        ASSERT_TRUE(window->content_view()->add_subview(view).ok());
    turn();
    QWidget* top = desktop->widget_for(*window);
    auto* qpush = widget<QPushButton>(*push);
    auto* qcheck = widget<QCheckBox>(*check);
    auto* qlabel = widget<QLabel>(*label);
    auto* qpopup = widget<QPushButton>(*popup);
    ASSERT_TRUE(top && qpush && qcheck && qlabel && qpopup);
    // Qt's y is measured down from the top: window height 200 less the frame's y of 20 and height
    // of 32 gives 148.
    EXPECT_EQ(qpush->geometry(), QRect(20, 200 - 20 - 32, 100, 32)) << "y-up frames become y-down geometry";
    // The pop-up's menu is opened before the changes, so the test can show that an open menu is
    // updated too.
    QTest::mouseClick(qpopup, Qt::LeftButton);
    auto* menu = qpopup->findChild<QMenu*>();
    ASSERT_TRUE(menu && menu->isVisible());

    // Every change is made on the model only; the single turn below carries them all to Qt.
    window->set_title("After");
    push->set_enabled(false);
    check->set_state(ControlState::On);
    label->set_string_value("New text");
    EXPECT_TRUE(push->hide_view());
    popup->add_item_with_title("Three");
    turn();

    EXPECT_EQ(top->windowTitle(), "After");
    EXPECT_FALSE(qpush->isEnabled());
    EXPECT_FALSE(qpush->isVisible()) << "moved 15000 points to the left is hidden";
    EXPECT_TRUE(qcheck->isChecked());
    EXPECT_EQ(qlabel->text(), "New text");
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"One", "Two", "Three"})) << "the open menu follows the model";

    // show_view moves the button back, and after a turn its widget shows again.
    EXPECT_TRUE(push->show_view());
    turn();
    EXPECT_TRUE(qpush->isVisible());
}

TEST_F(QtDesktopTest, TextViewsAreTextBrowsersWhoseLinksAndKeysReachTheModel) {
    auto window = main_window();
    // The two links share the blue underlined attributes and differ only in their link.
    const TextAttributes plain = TextAttributes::of(Font::system());
    TextAttributes link = plain;
    link.color = Color::blue_color();
    link.underline = true;
    AttributedString string("Read the ", plain);
    link.link = "https://example.com/manual";
    string.append("manual", link);
    string.append(" or ", plain);
    link.link = "https://example.com/notes";
    string.append("the notes", link);
    auto reader = std::make_shared<TextView>(Rect{20, 150, 400, 120});
    reader->set_editable(false);
    reader->set_attributed_string(string);
    std::vector<std::string> clicked;
    reader->set_on_link_clicked([&clicked](TextView&, const std::string& url) { clicked.push_back(url); });
    auto notes = std::make_shared<TextView>(Rect{20, 20, 400, 100});
    std::vector<std::string> typed;
    notes->set_on_text_change([&typed](TextView& view) { typed.push_back(view.string()); });
    for (const auto& view : std::vector<ViewPointer>{reader, notes})
        ASSERT_TRUE(window->content_view()->add_subview(view).ok());
    turn();

    auto* browser = widget<QTextBrowser>(*reader);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->toPlainText(), "Read the manual or the notes");
    EXPECT_TRUE(browser->isReadOnly());
    // A click inside the second link, as the person makes it.
    QTextCursor inside(browser->document());
    // The length of the text up to the "n" of "notes" puts the cursor inside the second link; the
    // click lands at that cursor's center on the viewport.
    inside.setPosition(static_cast<int>(QString("Read the manual or the n").size()));
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(inside).center());
    EXPECT_EQ(clicked, std::vector<std::string>{"https://example.com/notes"});
    // Position 2 is inside "Read", which is plain text.
    inside.setPosition(2);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(inside).center());
    EXPECT_EQ(clicked.size(), 1u) << "plain text is no link";

    // set_string replaces the styled text with plain text, which the browser shows after a turn.
    reader->set_string("Plain now");
    turn();
    EXPECT_EQ(browser->toPlainText(), "Plain now");

    auto* editor = widget<QTextBrowser>(*notes);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isReadOnly());
    // Trace of the changes: "h", "hi", Return gives "hi\n", Backspace gives "hi", then "hi!";
    // notes ends up as first responder.
    QTest::keyClicks(editor, "hi");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClicks(editor, "!");
    EXPECT_EQ(typed, (std::vector<std::string>{"h", "hi", "hi\n", "hi", "hi!"}));
    EXPECT_EQ(editor->toPlainText(), "hi!") << "the widget shows what the model made of the keys";
    EXPECT_EQ(window->first_responder(), notes.get());
}

// Applications with a check box each, as the pane lists them.
class Applications final : public TableDataSource {
public:
    // Data source for a table of applications. "on" cells read the integer in on, "seen" cells are
    // always 1, and any other column gives the name. A set logs "column row" and stores the
    // integer, or -1 when the value holds none.
    int64_t number_of_rows(TableView&) override { return static_cast<int64_t>(names.size()); }
    cf::Value object_value(TableView&, const TableColumn& column, int64_t row) override {
        const auto at = static_cast<size_t>(row);
        if (column.identifier == "on")
            return cf::Value::integer(on[at]);
        if (column.identifier == "seen")
            return cf::Value::integer(1);
        return cf::Value::string(names[at]);
    }
    void set_object_value(TableView&, const cf::Value& value, const TableColumn& column,
                          int64_t row) override {
        changes.push_back(column.identifier + " " + std::to_string(row));
        on[static_cast<size_t>(row)] = static_cast<int>(value.as_integer().value_or(-1));
    }
    std::vector<std::string> names{"Finder", "Mail", "Terminal"};
    std::vector<int> on{1, 0, 0};
    std::vector<std::string> changes;
};

TEST_F(QtDesktopTest, TableViewsAreQtTablesWhoseClicksAndKeysReachTheModel) {
    auto window = main_window();
    auto source = std::make_shared<Applications>();
    auto table = std::make_shared<TableView>(Rect{20, 20, 320, 200});
    // Columns: a check-box column, the names, and a second check-box column; the last field is
    // true only for the first, which the clicks below show to be the editable one.
    table->add_column({"on", "", 30, CellKind::CheckBox, true});
    table->add_column({"name", "Application", 200, CellKind::Text, false});
    table->add_column({"seen", "Seen", 40, CellKind::CheckBox, false});
    table->set_data_source(source);
    table->reload_data();
    std::vector<int64_t> selections;
    table->set_on_selection_change(
        [&selections](TableView& changed) { selections.push_back(changed.selected_row()); });
    int actions = 0;
    table->set_action([&actions](ActionSender&) { ++actions; });
    ASSERT_TRUE(window->content_view()->add_subview(table).ok());
    turn();

    auto* qtable = widget<QTableWidget>(*table);
    ASSERT_NE(qtable, nullptr);
    ASSERT_EQ(qtable->rowCount(), 3);
    ASSERT_EQ(qtable->columnCount(), 3);
    EXPECT_EQ(qtable->horizontalHeaderItem(1)->text(), "Application");
    EXPECT_EQ(qtable->item(1, 1)->text(), "Mail");
    EXPECT_EQ(qtable->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(qtable->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(qtable->columnWidth(1), 200);
    // Nothing is selected before the first click.
    EXPECT_TRUE(qtable->selectedRanges().isEmpty());

    const auto click = [qtable](int row, int column) {
        QTest::mouseClick(qtable->viewport(), Qt::LeftButton, {},
                          qtable->visualItemRect(qtable->item(row, column)).center());
    };
    // A click on a name selects row 1, calls the selection callback and the action once each, and
    // changes no data.
    click(1, 1);
    EXPECT_EQ(table->selected_row(), 1);
    EXPECT_EQ(selections, std::vector<int64_t>{1});
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(source->changes.empty()) << "a text cell changes nothing";

    // Clicking the read-only check box selects row 2 but sets nothing. Clicking the editable one
    // in the same row then sets on[2] from 0 to 1, with no further selection change.
    click(2, 2);
    EXPECT_EQ(table->selected_row(), 2);
    EXPECT_TRUE(source->changes.empty()) << "a check-box column that is not editable is not set";
    click(2, 0);
    EXPECT_EQ(source->changes, std::vector<std::string>{"on 2"});
    EXPECT_EQ(source->on[2], 1);
    EXPECT_EQ(qtable->item(2, 0)->checkState(), Qt::Checked) << "the cell shows the data source's new value";

    // Up moves the selection from row 2 to row 1 and calls the selection callback a third time.
    QTest::keyClick(qtable, Qt::Key_Up);
    EXPECT_EQ(table->selected_row(), 1);
    EXPECT_EQ(selections, (std::vector<int64_t>{1, 2, 1}));
    ASSERT_EQ(qtable->selectedRanges().size(), 1);
    EXPECT_EQ(qtable->selectedRanges().front().topRow(), 1);

    // The owner changes the rows and the selection: the Qt table follows on the next turn.
    source->names.push_back("Preview");
    // A row is added at index 3 and the table reloaded, then the owner selects it. After the turn
    // Qt shows four rows with row 3 selected, and the selection callback is not called.
    source->on.push_back(1);
    table->reload_data();
    table->select_row(3);
    turn();
    EXPECT_EQ(qtable->rowCount(), 4);
    EXPECT_EQ(qtable->item(3, 1)->text(), "Preview");
    ASSERT_EQ(qtable->selectedRanges().size(), 1);
    EXPECT_EQ(qtable->selectedRanges().front().topRow(), 3);
    EXPECT_EQ(selections.size(), 3u) << "a selection by the owner calls nothing";
}

TEST_F(QtDesktopTest, TabViewsAreQtTabBarsWhoseChoiceReachesTheModel) {
    auto window = main_window({480, 300});
    auto tabs = std::make_shared<TabView>(Rect{10, 10, 460, 280});
    std::vector<std::shared_ptr<Button>> buttons;
    // Two pages, each holding one check box titled like its tab.
    for (const char* label : {"Buttons", "Scrolling"}) {
        auto page = std::make_shared<View>();
        buttons.push_back(std::make_shared<Button>(Rect{20, 200, 160, 24}, ButtonType::CheckBox, label));
        ASSERT_TRUE(page->add_subview(buttons.back()).ok());
        ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>(label, page)).ok());
    }
    std::vector<std::string> chosen;
    // Records the label of each item chosen through Qt.
    tabs->set_on_did_select([&chosen](TabView&, TabViewItem& item) { chosen.push_back(item.label()); });
    ASSERT_TRUE(window->content_view()->add_subview(tabs).ok());
    turn();

    QWidget* holder = desktop->widget_for(*tabs);
    ASSERT_NE(holder, nullptr);
    // The QTabBar is a child of the tab view's holder widget, not the holder itself.
    auto* bar = holder->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(1), "Scrolling");
    EXPECT_EQ(bar->currentIndex(), 0);
    QWidget* first = desktop->widget_for(*buttons[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    QWidget* page = desktop->widget_for(*tabs->item_at(0)->view());
    ASSERT_NE(page, nullptr);
    // The page has the tab view's full width of 460 and a height 24 points short of its 280.
    EXPECT_EQ(page->geometry(), QRect(0, 0, 460, 280 - 24)) << "the item's view fills the content area";

    // Clicking the second tab selects it in the model at once and calls the callback. After a
    // turn, the first page's widgets are gone and the second page's appear inside the holder.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(tabs->selected_index(), 1);
    EXPECT_EQ(chosen, std::vector<std::string>{"Scrolling"});
    turn();
    EXPECT_EQ(desktop->widget_for(*buttons[0]), nullptr) << "the other item's view left the window";
    QWidget* second = desktop->widget_for(*buttons[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(holder->isAncestorOf(second));

    // The owner's changes: a programmatic selection (no callback) and a new tab.
    tabs->select_item_at(0);
    // select_item_at is a programmatic selection, so chosen keeps one entry; the new tab shows as
    // the third after the turn.
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Speed", std::make_shared<View>())).ok());
    turn();
    EXPECT_EQ(bar->currentIndex(), 0);
    EXPECT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->tabText(2), "Speed");
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(QtDesktopTest, ScrollAndSplitViewsAreQtsOwnAndMoveTheModel) {
    auto window = main_window({480, 300});
    auto scroll = std::make_shared<ScrollView>(Rect{10, 10, 200, 100});
    // The document is 400 points tall in a scroll view 100 tall, so Qt can scroll 400 - 100 = 300.
    auto document = std::make_shared<View>(Rect{0, 0, 185, 400});
    auto top_button = std::make_shared<Button>(Rect{10, 370, 120, 24}, ButtonType::Push, "Top");
    ASSERT_TRUE(document->add_subview(top_button).ok());
    scroll->set_document_view(document);
    auto split = std::make_shared<SplitView>(Rect{220, 10, 240, 209}, SplitDirection::Horizontal);
    // Panes stacked in the 209-point split: upper at y 109 above lower at 0, the two 100-point
    // panes leaving 9 points between them.
    auto upper = std::make_shared<View>(Rect{0, 109, 240, 100});
    auto lower = std::make_shared<View>(Rect{0, 0, 240, 100});
    ASSERT_TRUE(split->add_subview(upper).ok());
    ASSERT_TRUE(split->add_subview(lower).ok());
    for (const auto& view : std::vector<ViewPointer>{scroll, split})
        ASSERT_TRUE(window->content_view()->add_subview(view).ok());
    turn();

    auto* area = widget<QScrollArea>(*scroll);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), desktop->widget_for(*document));
    EXPECT_EQ(area->widget()->size(), QSize(185, 400));
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the document's top shows first";
    EXPECT_TRUE(area->widget()->isAncestorOf(desktop->widget_for(*top_button)));
    // In the model's y-up coordinates (0, 0) is the document's bottom, so the Qt scroll bar goes
    // to its end, 300.
    scroll->scroll_to_point({0, 0});
    turn();
    EXPECT_EQ(area->verticalScrollBar()->value(), 300) << "the model scrolled to the document's bottom";
    // The person scrolls back up a page in Qt: the model follows.
    area->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    // After a page up, the model's visible rect ends at 400 less the Qt offset from the top.
    const int shown_from_top = area->verticalScrollBar()->value();
    EXPECT_LT(shown_from_top, 300);
    EXPECT_DOUBLE_EQ(scroll->document_visible_rect().max_y(), 400.0 - shown_from_top);

    auto* splitter = widget<QSplitter>(*split);
    ASSERT_NE(splitter, nullptr);
    // Qt::Vertical stacks the widgets top to bottom, matching this split in the model.
    EXPECT_EQ(splitter->orientation(), Qt::Vertical) << "stacked, the first on top";
    ASSERT_EQ(splitter->count(), 2);
    EXPECT_EQ(splitter->widget(0), desktop->widget_for(*upper));
    EXPECT_EQ(splitter->sizes(), (QList<int>{100, 100}));
    // Placing the divider at 60 leaves 140 for the second pane, so the 200 points of pane share
    // out anew.
    ASSERT_TRUE(split->set_position_of_divider(60, 0).ok());
    turn();
    EXPECT_EQ(splitter->sizes(), (QList<int>{60, 140}));
    // The person drags the divider 30 points down.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint from = handle->rect().center();
    const QPoint to = from + QPoint(0, 30);
    // The drag is sent as press, move and release straight to the handle. The model's pane heights
    // follow at once, 60 + 30 = 90 and 200 - 90 = 110, and Qt shows them after a turn.
    QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    EXPECT_DOUBLE_EQ(upper->frame().height, 90);
    EXPECT_DOUBLE_EQ(lower->frame().height, 110);
    turn();
    EXPECT_EQ(splitter->sizes(), (QList<int>{90, 110}));
}

// Views of an application's own classes: one that draws itself (a pop-up with its own face) and one that
// only groups other views.
class FacedPopUp final : public PopUpButton {
public:
    using PopUpButton::PopUpButton;
    // Only the class name differs from PopUpButton; the test below expects the backend to give
    // such a view a widget that draws itself rather than a QPushButton.
    [[nodiscard]] std::string_view class_name() const override { return "FacedPopUp"; }
};

// A plain view under its own class name, used here to group views and as a backdrop.
class Group final : public View {
public:
    using View::View;
    [[nodiscard]] std::string_view class_name() const override { return "Group"; }
};

TEST_F(QtDesktopTest, ViewsOfTheirOwnClassesDrawThemselvesAndStayWorkable) {
    auto window = main_window();
    auto group = std::make_shared<Group>(Rect{10, 10, 460, 280});
    auto apply = std::make_shared<Button>(Rect{20, 20, 100, 30}, ButtonType::Push, "Apply");
    auto faced = std::make_shared<FacedPopUp>(Rect{20, 200, 180, 26});
    faced->add_items_with_titles({"Click", "Double Click", "Drag Lock"});
    ASSERT_TRUE(group->add_subview(apply).ok());
    ASSERT_TRUE(group->add_subview(faced).ok());
    ASSERT_TRUE(window->content_view()->add_subview(group).ok());
    turn();

    EXPECT_NE(widget<QPushButton>(*apply), nullptr) << "the group's controls are Qt's own";
    QWidget* face = desktop->widget_for(*faced);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(qobject_cast<QPushButton*>(face), nullptr) << "the pop-up draws its own face";
    // (20, 13) is inside the 180 by 26 face, halfway up its height.
    QTest::mouseClick(face, Qt::LeftButton, {}, QPoint(20, 13));
    // The opened menu is found as the application's active pop-up rather than as a child of the
    // face.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "its menu opens as a native pop-up's does";
    ASSERT_EQ(menu->actions().size(), 3);
    QAction* drag_lock = menu->actions().at(2);
    EXPECT_EQ(drag_lock->text(), "Drag Lock");
    // Choosing the third item selects index 2 in the model.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(drag_lock).center());
    EXPECT_EQ(faced->index_of_selected_item(), 2);

    // A view put behind the others shows behind their widgets.
    auto backdrop = std::make_shared<Group>(Rect{0, 0, 460, 280});
    // Ordering::Below puts the backdrop behind the group's other subviews, so its widget must come
    // earlier among its parent's children, because Qt draws later siblings on top.
    ASSERT_TRUE(group->add_subview(backdrop, Ordering::Below).ok());
    turn();
    QWidget* behind = desktop->widget_for(*backdrop);
    ASSERT_NE(behind, nullptr);
    const QObjectList stacked = behind->parentWidget()->children();
    EXPECT_LT(stacked.indexOf(behind), stacked.indexOf(face)) << "back to front as in the model";
    EXPECT_LT(stacked.indexOf(behind), stacked.indexOf(desktop->widget_for(*apply)));
}

TEST_F(QtDesktopTest, TheDriverIsServedWhileAModalAlertWaits) {
    // A simulated mouse driver served in process: the registry backs the driver services, whose
    // master port makes a notification port for the mouse service.
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    auto master = services.master_port();
    ASSERT_TRUE(master.ok());
    auto port = (*master)->create_notification_port();
    ASSERT_TRUE(port.ok());
    const auto mouse = simulation.mouse_service();
    ASSERT_TRUE(mouse.has_value());
    std::vector<std::string> served;
    // Runs when the driver's message is delivered. It records whether a modal window was up,
    // checks that the message type is the one posted below, and then clicks OK in the alert's Qt
    // dialog.
    auto interest =
        (*port)->add_interest_notification(*mouse, [&](const iokit::Service&, uint32_t type, uint64_t) {
            served.push_back(application.modal_window() ? "during the modal alert" : "outside");
            // The person answers once the driver was heard: OK in the Qt dialog.
            auto alert_ok = qobject_cast<QPushButton*>(desktop->widget_for(
                static_cast<sheets::ComCorvaneTDAlertSheet&>(*application.modal_window()).ok_button()));
            ASSERT_NE(alert_ok, nullptr);
            EXPECT_EQ(type, 0xF9488000u + 4095u);
            QTest::mouseClick(alert_ok, Qt::LeftButton);
        });
    ASSERT_TRUE(interest.ok());
    // The port becomes a source of the fixture loop, so its messages are delivered whenever the
    // loop turns.
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    auto main = main_window();
    auto alert = make_alert();
    alert->set_alert_text("The mouse driver is busy.", "", std::nullopt, "Cancel", std::nullopt);
    // Once the dialog is up (inside the modal wait), the driver posts a message.
    auto post = loop.add_one_shot(runloop::Duration::zero(), [&] {
        EXPECT_NE(desktop->widget_for(*alert), nullptr) << "the dialog is on screen";
        EXPECT_TRUE(simulation.post_mouse_message(0xF9488000u + 4095u, 0).ok());
        simulation.deliver_messages();
    });
    ASSERT_TRUE(post.ok());
    std::vector<int32_t> answers;
    // Set before starting, so the alert shows as a modal dialog rather than a sheet.
    alert->set_display_as_dialog(true);
    alert->start_sheet_and_respond(sheets::SheetCompletion(
        [&answers](int32_t value, sheets::SheetObject) { answers.push_back(value); }));
    // Starting returns with the alert as the modal window. run_until then turns the loop: the
    // one-shot posts the message, the callback clicks OK, and the answer 1 ends the wait.
    ASSERT_EQ(application.modal_window(), alert.get());
    EXPECT_EQ(loop.run_until([&] { return !answers.empty(); }), runloop::RunResult::ConditionMet);
    EXPECT_EQ(answers, std::vector<int32_t>{1});
    EXPECT_EQ(served, std::vector<std::string>{"during the modal alert"});
    // Removes the port's source from the fixture loop, which outlives this test's locals.
    source->remove();
}

TEST_F(QtDesktopTest, TheAgentsNoteAlertKeepsTheLoopRunning) {
    // Loads the desktop presenters from the desktop bundle path given at build time, on the
    // fixture loop.
    auto presenters = load_desktop_presenters(loop, fs::path(CORVANE_DESKTOP_BUNDLE));
    ASSERT_TRUE(presenters.ok()) << presenters.error().context();
    int ticks = 0;
    // A repeating timer of the agent's keeps firing while the alert is up; the person answers after two.
    auto timer = loop.add_timer(runloop::Duration::zero(), std::chrono::nanoseconds(1), [&] {
        if (++ticks != 2)
            return;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "The battery of your mouse is low.");
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Later")
                QTest::mouseClick(button, Qt::LeftButton);
    });
    ASSERT_TRUE(timer.ok());
    NoteAlert alert{"The battery of your mouse is low.", "Replace the batteries soon.", "OK", "Later",
                    fs::path(CORVANE_SOURCE_DIR) / "resources/icons/AlertNote.png"};
    // run_note_alert returns once the alert is answered, with Later giving 0; exactly two ticks
    // ran meanwhile, so the loop kept serving the timer while the alert was up.
    EXPECT_EQ((*presenters)->run_note_alert(alert), 0);
    EXPECT_EQ(ticks, 2);
    timer->remove();
    // The presenters are released before the desktop is reset.
    presenters->reset();
    // The desktop backend's own host is back on the loop for the next test.
    desktop.reset();
}

TEST_F(QtDesktopTest, AnOpenPanelIsTheDesktopsFileDialog) {
    // The desktop's file-dialog panels back a second application on the same loop and metrics, in
    // place of the fixture's scripted panels.
    auto backend = make_desktop_open_panels();
    ASSERT_TRUE(backend.ok()) << backend.error().context();
    Application files(loop, *metrics, **backend);
    corvane::test::TempDir folder;
    const fs::path chosen = folder / "Buttons.plist";
    // Each temporary ofstream is closed at the end of its statement, so both files exist with
    // their content before the dialog lists the folder.
    std::ofstream(chosen) << "<plist/>";
    std::ofstream(folder / "notes.txt") << "x";
    auto panel = files.make_open_panel();
    panel->set_directory(folder.path().string());
    // Only .plist files may be chosen; notes.txt is there to be filtered out.
    panel->set_allowed_types(std::vector<std::string>{"plist"});
    std::optional<int32_t> code;
    // begin_open_panel returns at once with the Qt dialog as the active modal widget; the
    // completion runs later, when the loop turns after the dialog is accepted.
    ASSERT_TRUE(files.begin_open_panel(panel, nullptr, [&code](int32_t value) { code = value; }).ok());
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // An open panel that picks one existing file.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->selectFile(QString::fromStdString(chosen.string()));
    // The dialog's Open button.
    QMetaObject::invokeMethod(dialog, "accept");
    // Accepting reports kOKButton and gives the chosen path as the panel's only filename.
    EXPECT_EQ(loop.run_until([&] { return code.has_value(); }), runloop::RunResult::ConditionMet);
    EXPECT_EQ(code, kOKButton);
    EXPECT_EQ(panel->filenames(), std::vector<std::string>{chosen.string()});
}

TEST_F(QtDesktopTest, ScreenshotsOfTheAlertSheetThroughBothBackends) {
    // The build-directory environment variable must be set; the shots go to its screenshots
    // folder, which is made if missing.
    const char* build_dir = std::getenv("CORVANE_BUILD_DIR");
    ASSERT_NE(build_dir, nullptr);
    const fs::path folder = fs::path(build_dir) / "screenshots";
    fs::create_directories(folder);
    auto main = main_window({520, 300});
    auto alert = make_alert();
    alert->set_alert_text("Do you want to save the changes to your mouse settings?",
                          "If you don't save them, the driver keeps them until you log out.", "Save",
                          "Don't Save", "save-anchor");
    // An empty completion: nothing waits on the answer, since the sheet only needs to be up to be
    // drawn.
    alert->start_sheet_and_respond({});
    turn();
    const fs::path qt_png = folder / "alert-sheet-qt.png";
    const fs::path headless_png = folder / "alert-sheet-headless.png";
    // The Qt widgets and the headless snapshot writer each draw the same alert; a file over 1000
    // bytes is taken as something drawn.
    ASSERT_TRUE(desktop->write_png(*alert, qt_png).ok());
    ASSERT_TRUE(snapshot::write_png(*alert, headless_png).ok());
    EXPECT_GT(fs::file_size(qt_png), 1000u);
    EXPECT_GT(fs::file_size(headless_png), 1000u);
    // Paths are printed so a person can find the images.
    std::printf("screenshots: %s %s\n", qt_png.c_str(), headless_png.c_str());
}

TEST_F(QtDesktopTest, ScreenshotsOfTheNativeViewsThroughBothBackends) {
    const char* build_dir = std::getenv("CORVANE_BUILD_DIR");
    ASSERT_NE(build_dir, nullptr);
    const fs::path folder = fs::path(build_dir) / "screenshots";
    fs::create_directories(folder);
    auto window = main_window({520, 320}, "Views");
    auto tabs = std::make_shared<TabView>(Rect{10, 10, 500, 300});
    auto source = std::make_shared<Applications>();
    auto table = std::make_shared<TableView>(Rect{10, 120, 220, 140});
    // Column widths of 30 + 190 fill the 220-point table.
    table->add_column({"on", "", 30, CellKind::CheckBox, true});
    table->add_column({"name", "Application", 190, CellKind::Text, false});
    table->set_data_source(source);
    table->reload_data();
    // Row 1 is selected before the first turn so the shot shows a selection.
    table->select_row(1);
    auto scroll = std::make_shared<ScrollView>(Rect{240, 10, 240, 250});
    // A text view 400 points tall in a scroll view 250 tall, filled with twenty lines.
    auto text = std::make_shared<TextView>(Rect{0, 0, 225, 400});
    std::string long_text;
    for (int line = 1; line <= 20; ++line)
        long_text += "Line " + std::to_string(line) + " of a long text that wraps in its view.\n";
    text->set_string(long_text);
    text->set_editable(false);
    scroll->set_document_view(text);
    auto page = std::make_shared<View>();
    ASSERT_TRUE(page->add_subview(table).ok());
    ASSERT_TRUE(page->add_subview(scroll).ok());
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Applications", page)).ok());
    ASSERT_TRUE(tabs->add_item(std::make_shared<TabViewItem>("Scrolling", std::make_shared<View>())).ok());
    ASSERT_TRUE(window->content_view()->add_subview(tabs).ok());
    turn();
    auto* area = widget<QScrollArea>(*scroll);
    ASSERT_NE(area, nullptr);
    // The scroll area starts at the top, and the text browser's own scroll bar stays at 0, because
    // the scrolling belongs to the scroll view.
    EXPECT_EQ(area->verticalScrollBar()->value(), 0) << "the text's top shows first";
    auto* browser = widget<QTextBrowser>(*text);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->verticalScrollBar()->value(), 0) << "the text view itself never scrolls";
    const fs::path qt_png = folder / "native-views-qt.png";
    const fs::path headless_png = folder / "native-views-headless.png";
    // Both backends draw the whole window; only the Qt file's size is checked here.
    ASSERT_TRUE(desktop->write_png(*window, qt_png).ok());
    ASSERT_TRUE(snapshot::write_png(*window, headless_png).ok());
    EXPECT_GT(fs::file_size(qt_png), 1000u);
    std::printf("screenshots: %s %s\n", qt_png.c_str(), headless_png.c_str());
}

} // namespace
} // namespace corvane::ui::qt
