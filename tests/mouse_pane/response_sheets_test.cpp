// The response sheets over the in-process simulated mouse driver, loaded from the pane bundle's view
// files as the plug-in loads them: what each sheet shows for what a button does now, what OK stores (and
// that Cancel stores nothing), the labels that follow the content, editing a preset in place, the
// launch-file sheet's open panel, and the pop-up-menu sheet's entries.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_pane/device_response.h"
#include "mouse_pane/launch_file_sheet.h"
#include "mouse_pane/launch_url_sheet.h"
#include "mouse_pane/more_clicks_sheet.h"
#include "mouse_pane/popup_menu_sheet.h"
#include "mouse_pane/response_kinds.h"
#include "mouse_pane/response_sheets.h"
#include "platform/base/macroman.h"
#include "platform/cf/bundle.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/menu.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_metrics.h"
#include "platform/workspace/alias.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;
namespace fs = std::filesystem;
using Records = std::vector<dr::act_item>;

// The pane bundle is the source of both the localized strings and the sheets' view files; the
// fixture loads it once and hands the same object to the pane and the sheet context.
const fs::path kPaneBundle = fs::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane";

// Unlike the kinds test's pane, this one borrows the fixture's bundle instead of owning a copy,
// and its alerts show nothing and answer false, so no test here can depend on an alert being seen.
class TestPane final : public ResponsePane {
public:
    explicit TestPane(const cf::Bundle& bundle) : bundle_(bundle) {}
    [[nodiscard]] std::string loadTDString(std::string_view key) const override {
        return bundle_.localized_string(key, "TrackDeck");
    }
    [[nodiscard]] const std::vector<TDResponse::Pointer>& responseList() const override { return kinds; }
    bool runAlert(std::string_view, std::string_view, std::string_view) override { return false; }
    std::vector<TDResponse::Pointer> kinds;

private:
    // A reference: the fixture declares bundle before pane, so the bundle is built first and
    // destroyed after the pane that reads it.
    const cf::Bundle& bundle_;
};

// The sheets' host: it supplies the application they run in and the pane's strings, offers no
// help-button font, and records each help request as "book / anchor" for the entry-limit test to
// compare.
class TestHost final : public sheets::SheetHost {
public:
    TestHost(ui::Application& application, const TestPane& pane) : application_(application), pane_(pane) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return pane_.loadTDString(key); }
    void open_help_book(std::string_view book, std::string_view anchor) override {
        help.push_back(std::string(book) + " / " + std::string(anchor));
    }
    std::vector<std::string> help;

private:
    ui::Application& application_;
    const TestPane& pane_;
};

class SheetsTest : public ::testing::Test {
protected:
    // The order matters: the driver connection and the active-user claim come first so stores
    // reach the simulated driver, the kinds exist before attach_response_sheets receives them, and
    // the window is made main before any sheet runs, since shown() looks for sheets attached to
    // this window.
    void SetUp() override {
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        // The claim is eight bytes: the caller's uid as a 32-bit value, the Claim action as 16
        // bits, then a 16-bit zero.
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        pane.kinds = make_response_kinds(environment);
        window->order_front();
        application.set_main_window(window.get());
        ResponseSheetContext context;
        context.host = &host;
        context.bundle = &bundle;
        context.pane = &pane;
        context.environment = &environment;
        // The temporary folder stands in as the applications folder, so the launch-file test can
        // check that the open panel starts there.
        context.applications_folder = folder.path().string();
        attach_response_sheets(context, pane.kinds);
    }
    // A test that ends or fails with a sheet still up finishes it, so no sheet is left attached to
    // the window when the fixture goes away.
    void TearDown() override {
        if (auto* sheet = dynamic_cast<sheets::ComCorvaneTDSheet*>(window->attached_sheet()))
            sheet->finish_sheet();
    }

    TDResponseKind& kind(KindId id) { return *find_kind(pane.kinds, id); }
    // A dynamic_cast to a reference throws std::bad_cast when the kind's sheet is not of type T,
    // which fails the test at the call.
    template <typename T>
    T& sheet_of(KindId id) {
        return dynamic_cast<T&>(*kind(id).sheet());
    }
    template <typename T>
    T& subview_of(TDResponseSheetBase& sheet) {
        return dynamic_cast<T&>(*sheet.subview());
    }

    // The menu is built only after the button and modifiers are set, because what it offers
    // depends on the button: the preset button in EditingAPresetReplacesItInPlace offers onEdit:.
    // No menu-entry sheet is given here.
    std::shared_ptr<TDDeviceResponse> popup(uint8_t button, uint8_t modifiers = 0) {
        auto made = std::make_shared<TDDeviceResponse>(environment);
        made->awakeFromNib(nullptr);
        made->setButtonID(button);
        made->setButtonModifiers(modifiers);
        TDResponse::initResponseMenu(*made);
        return made;
    }
    // Chooses the pop-up's item with that handler, as the user does.
    static void choose(TDDeviceResponse& popup, std::string_view handler) {
        // Only top-level items are searched, so submenu entries such as the scrolling ones cannot
        // be chosen this way; the ASSERT and FAIL return from this helper only, not from the
        // calling test.
        for (std::size_t i = 0; i < popup.item_count(); ++i)
            if (popup.item_at(static_cast<int64_t>(i))->action().name == handler) {
                ASSERT_TRUE(popup.user_chose(static_cast<int64_t>(i)).ok()) << handler;
                return;
            }
        FAIL() << "no item " << handler;
    }
    // Writes with modifiers 0 through storeActionList, replacing what the button or entry held.
    bool store(uint8_t button, const Records& records, std::string_view label = {}, uint16_t menu_index = 0) {
        TDResponse response(environment, button, 0, menu_index);
        for (const dr::act_item& record : records)
            response.appendActionItem(record);
        response.setLabel(label);
        return response.storeActionList();
    }
    // Loads afresh from the driver each call; callers dereference the result, so a failed load
    // ends the test with a null access rather than an assertion.
    TDResponse::Pointer held(uint8_t button, uint16_t menu_index = 0) {
        return TDResponse::loadResponseForButtonID(environment, button, 0, menu_index);
    }
    // The URL a stored launch-URL response opens.
    std::string held_url(uint8_t button, uint16_t menu_index = 0) {
        auto response = held(button, menu_index);
        if (!response || response->actionCount() != 1 || response->actions()[0].act != dr::ACT_LAUNCH_URL)
            return "(not a URL)";
        const auto* data =
            response->dataspaceWithID(TDResponse::getActionDataspaceID(response->actions()[0]));
        if (data == nullptr || data->empty() || data->back() != 0)
            return "(no zero-terminated dataspace)";
        return std::string(data->begin(), data->end() - 1);
    }
    // Selecting all first makes the insert replace the whole content; typing "" therefore empties
    // the field.
    static void type(ui::TextField& field, std::string_view text) {
        field.select_text();
        ASSERT_TRUE(field.insert_text(text));
    }
    // Null both when no sheet is attached and when the attached one is not a ComCorvaneTDSheet.
    [[nodiscard]] sheets::ComCorvaneTDSheet* shown() const {
        return dynamic_cast<sheets::ComCorvaneTDSheet*>(window->attached_sheet());
    }
    // Finds the simulation's "SetResponses " line and parses the count after it; 13 is the length
    // of that prefix including its space, and std::stoi stops at the first non-digit. No such line
    // counts as 0.
    [[nodiscard]] int set_responses_requests() const {
        for (const std::string& line : simulation.describe())
            if (auto at = line.find("SetResponses "); at != std::string::npos)
                return std::stoi(line.substr(at + 13));
        return 0;
    }

    // Members are declared in dependency order: each is built from ones above it (services from
    // the registry, pane from bundle, environment from driver, keys and pane, the run loop from
    // the clock, the application from loop, metrics and panels, the window and host from the
    // application) and destroyed in reverse.
    corvane::test::TempDir folder;
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    HeldKeys keys{};
    cf::Bundle bundle = *cf::Bundle::create(kPaneBundle);
    TestPane pane{bundle};
    ResponseEnvironment environment{&driver, &keys, &pane};
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    ui::FixedTextMetrics metrics;
    // The scripted panels record each panel run and answer it through cancel() or choose(); the
    // answer is delivered via the run loop, which is why the tests call loop.run_pending()
    // afterwards.
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};
    std::shared_ptr<ui::Window> window =
        std::make_shared<ui::Window>(application, ui::Rect{100, 100, 595, 448}, "TrackDeck");
    TestHost host{application, pane};
};

// A plain click's list: action codes 1 and 2 with third fields 1 and 2; the more-clicks sheet
// starts from exactly this list when the button held something else.
const Records kClick = {dr::make_act_item(1, 0, 1), dr::make_act_item(2, 0, 2)};

// Only these three kinds carry a generic sheet and a pop-up subview; the pop-up-menu kind's sheet
// has its own type, and the edit kind shares the very same sheet object as the launch-file kind.
TEST_F(SheetsTest, EveryKindWithASheetHasOneAndItsSubview) {
    for (KindId id : {KindId::MoreClicks, KindId::LaunchURL, KindId::LaunchFile}) {
        ASSERT_NE(kind(id).sheet(), nullptr) << static_cast<int>(id);
        EXPECT_NE(kind(id).popupSubview(), nullptr) << static_cast<int>(id);
    }
    EXPECT_NE(dynamic_cast<TDPopUpMenuSheet*>(kind(KindId::PopUpMenu).sheet().get()), nullptr);
    EXPECT_EQ(kind(KindId::Edit).sheet(), kind(KindId::LaunchFile).sheet());
}

// A right-click drag with Command opens with the secondary button, Command and drag checked; checking
// double click gives four actions, the last released at the next press; the label follows the content.
TEST_F(SheetsTest, MoreClicksShowsWhatTheButtonDoesAndStoresTheClicksChecked) {
    // Two records with codes 4 and 8, third fields 1 and 8, and 0x08 as the fourth field; the
    // sheet must read this back as the secondary button with Command and drag checked.
    ASSERT_TRUE(store(3, {dr::make_act_item(4, 0, 1, 0x08), dr::make_act_item(8, 0, 8, 0x08)}));
    auto button = popup(3);
    choose(*button, "onMoreClicks:");
    auto& sheet = sheet_of<TDResponseSheetBase>(KindId::MoreClicks);
    ASSERT_EQ(shown(), &sheet);
    auto& more = subview_of<TDMoreClicksSubview>(sheet);
    // Value 1 is the pop-up item titled "Secondary Button", as checked three lines below.
    EXPECT_EQ(more.popupValue(), 1);
    EXPECT_TRUE(more.commandState() && more.dragState());
    EXPECT_FALSE(more.shiftState() || more.optionState() || more.controlState() || more.dclickState());
    EXPECT_TRUE(more.find<ui::Button>("command")->is_on());
    EXPECT_TRUE(more.find<ui::Button>("drag")->is_on());
    EXPECT_EQ(more.find<ui::PopUpButton>("buttonPopup")->title_of_selected_item(), "Secondary Button");
    EXPECT_EQ(more.labelField()->string_value(), "Command-Right Drag");

    // Checking double click grows the list from two records to four on OK: 4 and 8 with third
    // field 1, then 4 and 8 again with the original 1 and 8.
    ASSERT_TRUE(more.find<ui::Button>("dclick")->perform_click());
    EXPECT_EQ(more.labelField()->string_value(), "Command-Right Double-Click Drag");
    ASSERT_TRUE(more.find<ui::Button>("shift")->perform_click());
    // Worked count: "Shift-" 6, "Command-" 8, "Right " 6, "Double-" 7 and "Clic" 4 make 31 bytes
    // of the 37-byte full label, cut with no ellipsis here.
    EXPECT_EQ(more.labelField()->string_value(), "Shift-Command-Right Double-Clic") << "cut to 31 bytes";
    // OK closes the sheet, stores the list and label, and retitles the pop-up; checking Shift
    // turned every record's fourth field from 0x08 to 0x09.
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(shown(), nullptr);
    auto stored = held(3);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->actions(),
              (Records{dr::make_act_item(4, 0, 1, 0x09), dr::make_act_item(8, 0, 1, 0x09),
                       dr::make_act_item(4, 0, 1, 0x09), dr::make_act_item(8, 0, 8, 0x09)}));
    EXPECT_EQ(stored->label(), "Shift-Command-Right Double-Clic");
    EXPECT_EQ(button->face_title(), "Shift-Command-Right Double-Clic");
}

TEST_F(SheetsTest, MoreClicksOpensAnotherKindAsAPlainClickAndCancelStoresNothing) {
    const Records keystroke = {dr::make_act_item(dr::ACT_KEYSTROKE, 12, 1)};
    ASSERT_TRUE(store(6, keystroke, "Type"));
    auto button = popup(6);
    choose(*button, "onMoreClicks:");
    auto& sheet = sheet_of<TDResponseSheetBase>(KindId::MoreClicks);
    auto& more = subview_of<TDMoreClicksSubview>(sheet);
    // A keystroke is no click, so the sheet falls back to the primary button (value 0) and a fresh
    // plain click, replacing the label "Type".
    EXPECT_EQ(more.popupValue(), 0);
    EXPECT_EQ(sheet.activeResponse()->actions(), kClick);
    EXPECT_EQ(more.labelField()->string_value(), "Click") << "a new response, with a new label";
    // Button 5 with Control, clicked: the buttons' codes are 0x40/0x80 with ch12 5.
    auto* which = more.find<ui::PopUpButton>("buttonPopup");
    ASSERT_TRUE(which->user_chose(which->index_of_item_with_tag(4)).ok());
    ASSERT_TRUE(more.find<ui::Button>("control")->perform_click());
    // Cancel discards the button choice and Control just made; the driver still holds the
    // keystroke.
    ASSERT_TRUE(sheet.content_view()->find<ui::Button>("cancelButton")->perform_click());
    EXPECT_EQ(held(6)->actions(), keystroke);

    // Reopened, the sheet starts again from the held keystroke, so the Control checked before
    // Cancel is absent and the stored records carry no fourth field.
    choose(*button, "onMoreClicks:");
    ASSERT_TRUE(which->user_chose(which->index_of_item_with_tag(4)).ok());
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(held(6)->actions(), (Records{dr::make_act_item(0x40, 5, 1), dr::make_act_item(0x80, 5, 2)}));
}

// The URL sheet starts from the default address, stores the typed one with a label made from it (cut
// with the truncated end when it does not fit), and never replaces a label the user typed.
TEST_F(SheetsTest, LaunchURLStoresTheTypedAddressAndItsLabel) {
    auto button = popup(8);
    choose(*button, "onLaunchURL:");
    auto& sheet = sheet_of<TDResponseSheetBase>(KindId::LaunchURL);
    ASSERT_EQ(shown(), &sheet);
    auto& url = subview_of<TDLaunchURLSubview>(sheet);
    EXPECT_EQ(url.urlField()->string_value(), "http://");
    EXPECT_EQ(url.labelField()->string_value(), "Open http://");
    // An empty address disables OK; typing a real one enables it again and rebuilds the label.
    type(*url.urlField(), "");
    EXPECT_FALSE(sheet.okButton()->is_enabled()) << "no address";
    type(*url.urlField(), "http://example.test/a");
    EXPECT_TRUE(sheet.okButton()->is_enabled());
    EXPECT_EQ(url.labelField()->string_value(), "Open http://example.test/a");
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(held_url(8), "http://example.test/a");
    EXPECT_EQ(held(8)->label(), "Open http://example.test/a");
    EXPECT_EQ(button->face_title(), "Open http://example.test/a");

    // A long address: the label ends with "…" and is at most 31 bytes in the 8-bit form.
    choose(*button, "onLaunchURL:");
    // Reopened, the field shows the address stored by the previous OK.
    EXPECT_EQ(url.urlField()->string_value(), "http://example.test/a");
    type(*url.urlField(), "http://www.example.test/a/long/path/to/a/page.html");
    const std::string label = url.labelField()->string_value();
    EXPECT_EQ(label, "Open http://www.example.test/a…");
    EXPECT_LE(base::macroman::from_utf8(label, base::macroman::Conversion::Strict)->size(), 31U);

    // The user's own label stays when the address changes.
    type(*url.labelField(), "News");
    type(*url.urlField(), "http://news.test/");
    EXPECT_EQ(url.labelField()->string_value(), "News");
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(held_url(8), "http://news.test/");
    EXPECT_EQ(held(8)->label(), "News");
}

// A URL dataspace is read within its length: without a zero byte it is the whole dataspace.
TEST_F(SheetsTest, LaunchURLReadsADataspaceWithoutItsZeroWithinItsLength) {
    TDResponse response(environment, 9, 0, 0);
    const std::string text = "http://nozero.test/";
    // No zero is pushed here, unlike the other stores, so the sheet must stop at the dataspace's
    // length.
    const int id = response.addDataspace(std::vector<uint8_t>(text.begin(), text.end()));
    response.appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 2));
    ASSERT_TRUE(response.storeActionList());
    auto button = popup(9);
    choose(*button, "onLaunchURL:");
    auto& url = subview_of<TDLaunchURLSubview>(sheet_of<TDResponseSheetBase>(KindId::LaunchURL));
    EXPECT_EQ(url.theURL(), text);
    // Reading stops at the first zero even when bytes follow it: {'a', 0, 'b'} gives "a".
    EXPECT_EQ(url_from_dataspace(std::vector<uint8_t>{'a', 0, 'b'}), "a");
}

// "Edit…" on a preset button reached through its pointer replaces that preset; a new URL is added to the
// history instead.
TEST_F(SheetsTest, EditingAPresetReplacesItInPlace) {
    constexpr uint8_t kPreset = dr::kFirstPresetButton + 1;
    // Each storeNewAction puts its address at the front of the history, so "two" ends up newest at
    // menu index 1 and "one" at index 2.
    for (const char* address : {"http://one.test/", "http://two.test/"}) {
        TDResponse response(environment, kPreset, 0, 0);
        const std::string text = address;
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        const int id = response.addDataspace(data);
        response.appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 2));
        response.setLabel(address);
        ASSERT_TRUE(response.storeNewAction());
    }
    // The history: the two addresses and what the button did before.
    const auto count = [&] { return held(kPreset)->menuItemCount(); };
    ASSERT_EQ(count(), 3);
    auto button = popup(kPreset);
    // With a URL as the newest preset the edit entry is enabled, and choosing it shows the
    // launch-URL kind's sheet in edit mode, filled from index 1.
    choose(*button, "onEdit:");
    auto& sheet = sheet_of<TDResponseSheetBase>(KindId::LaunchURL);
    ASSERT_EQ(shown(), &sheet);
    EXPECT_TRUE(sheet.isEditSheet());
    auto& url = subview_of<TDLaunchURLSubview>(sheet);
    EXPECT_EQ(url.theURL(), "http://two.test/");
    type(*url.urlField(), "http://three.test/");
    ASSERT_TRUE(sheet.okButton()->perform_click());
    // Editing replaces index 1 in place: the count stays 3 and "one" stays at index 2.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(held_url(kPreset, 1), "http://three.test/");
    EXPECT_EQ(held_url(kPreset, 2), "http://one.test/");

    // Choosing the kind directly is not an edit: OK adds "four" at the front, pushing "three" to
    // index 2 and the count to 4.
    choose(*button, "onLaunchURL:");
    EXPECT_FALSE(sheet.isEditSheet());
    type(*url.urlField(), "http://four.test/");
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(held_url(kPreset, 1), "http://four.test/");
    EXPECT_EQ(held_url(kPreset, 2), "http://three.test/");
}

// Without a file the sheet asks for one first; a chosen file is stored as an alias record of it, and a
// cancelled panel cancels the sheet.
TEST_F(SheetsTest, LaunchFileAsksForTheFileFirstAndStoresItsAlias) {
    // A 25-byte name: "Open " plus it is 30 bytes, so the label below ends in a one-byte ellipsis
    // at 31 bytes, as with the long URL.
    const fs::path document = folder.path() / "A rather long report name.txt";
    corvane::test::write_text_file(document, "report\n");
    ASSERT_TRUE(store(10, kClick));
    auto button = popup(10);
    choose(*button, "onLaunchFile:");
    // The button holds a click, not a file, so the open panel runs first and the sheet waits for
    // its answer.
    EXPECT_EQ(shown(), nullptr) << "the open panel comes first";
    ASSERT_EQ(panels.records().size(), 1U);
    EXPECT_EQ(panels.records().front().directory, folder.path().string());
    // Cancelling the panel cancels the whole choice: after the loop delivers it no sheet appears
    // and the click stays stored.
    ASSERT_TRUE(panels.cancel().ok());
    loop.run_pending();
    EXPECT_EQ(shown(), nullptr);
    EXPECT_EQ(held(10)->actions(), kClick) << "nothing stored";

    choose(*button, "onLaunchFile:");
    ASSERT_TRUE(panels.choose({document.string()}).ok());
    loop.run_pending();
    auto& sheet = sheet_of<TDLaunchFileSheet>(KindId::LaunchFile);
    ASSERT_EQ(shown(), &sheet);
    auto& file = subview_of<TDLaunchFileSubview>(sheet);
    EXPECT_EQ(file.filenameField()->string_value(), "A rather long report name.txt");
    EXPECT_EQ(file.labelField()->string_value(), "Open A rather long report name…");
    EXPECT_TRUE(sheet.okButton()->is_enabled());
    ASSERT_TRUE(sheet.okButton()->perform_click());
    auto stored = held(10);
    ASSERT_EQ(stored->actionCount(), 1);
    EXPECT_EQ(stored->actions()[0].act, dr::ACT_LAUNCH_FILE);
    const auto* alias = stored->dataspaceWithID(TDResponse::getActionDataspaceID(stored->actions()[0]));
    ASSERT_NE(alias, nullptr);
    // The stored alias must resolve to the file; it is compared with the canonical path, not the
    // path as written.
    auto resolved = workspace::resolve_alias(*alias);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved, fs::canonical(document));

    // Opened again, it shows the file at once; a file that is gone leaves it without one.
    choose(*button, "onLaunchFile:");
    ASSERT_EQ(shown(), &sheet);
    EXPECT_EQ(file.absolutePath(), fs::canonical(document).string());
    ASSERT_TRUE(sheet.content_view()->find<ui::Button>("cancelButton")->perform_click());
    fs::remove(document);
    // The file is gone, so the panel runs again: the third record, after the cancelled one and the
    // chosen one.
    choose(*button, "onLaunchFile:");
    EXPECT_EQ(shown(), nullptr);
    EXPECT_EQ(panels.records().size(), 3U) << "no file: the panel again";
}

// A button that is not a pop-up menu starts with one entry, a click. Entries are edited in memory
// through the kind pop-up and their subviews; an entry whose subview is not valid cannot be left; OK
// stores the whole menu in one request.
TEST_F(SheetsTest, PopUpMenuSheetEditsTheEntriesAndStoresThemInOneRequest) {
    // A button holding a plain click opens the sheet with that click as its single entry, so
    // Remove starts disabled.
    ASSERT_TRUE(store(12, kClick));
    auto button = popup(12);
    choose(*button, "onPopUpMenu:");
    auto& sheet = sheet_of<TDPopUpMenuSheet>(KindId::PopUpMenu);
    ASSERT_EQ(shown(), &sheet);
    ui::TableView& list = *sheet.browser();
    // Reads each row's "entries" column; the rows are the entries' labels.
    const auto rows = [&list] {
        std::vector<std::string> titles;
        for (int64_t row = 0; row < list.number_of_rows(); ++row)
            titles.push_back(*list.value_at(row, "entries").as_string());
        return titles;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"Click"}));
    EXPECT_EQ(sheet.labelField()->string_value(), "Pop-up Menu");
    EXPECT_FALSE(sheet.removeButton()->is_enabled());
    EXPECT_TRUE(sheet.addButton()->is_enabled());
    // The kind pop-up of the selected entry; a click entry has no subview, so none is current.
    TDDeviceResponse& kinds = *sheet.menuItemResponseMenu();
    EXPECT_EQ(kinds.face_title(), "Click");
    EXPECT_EQ(sheet.currentSubview(), nullptr);

    // Entry 2: a URL, its subview shown; an empty address blocks switching, adding and OK.
    ASSERT_TRUE(sheet.addButton()->perform_click());
    EXPECT_EQ(list.selected_row(), 1);
    choose(kinds, "onLaunchURL:");
    auto* url = dynamic_cast<TDLaunchURLSubview*>(sheet.currentSubview());
    ASSERT_NE(url, nullptr);
    // The subview shown is the launch-URL kind's own pop-up subview, one object shared by every
    // URL entry and refilled from whichever entry is selected.
    EXPECT_EQ(url, kind(KindId::LaunchURL).popupSubview().get());
    EXPECT_FALSE(url->is_hidden());
    type(*url->urlField(), "");
    EXPECT_FALSE(sheet.okButton()->is_enabled());
    EXPECT_FALSE(sheet.addButton()->is_enabled());
    // With the address empty the click on row 0 is refused and row 1 stays selected.
    ASSERT_TRUE(list.user_clicked(0, "entries").ok());
    EXPECT_EQ(list.selected_row(), 1) << "the entry cannot be left";
    type(*url->urlField(), "http://menu.test/");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Click", "Open http://menu.test/"}));
    EXPECT_EQ(kinds.face_title(), "Open http://menu.test/");

    // Entry 3: a separator, no subview.
    ASSERT_TRUE(sheet.addButton()->perform_click());
    // A separator has no subview, so the URL subview is hidden and none is current.
    choose(kinds, "onSeparator:");
    EXPECT_EQ(sheet.currentSubview(), nullptr);
    EXPECT_TRUE(url->is_hidden());
    EXPECT_EQ(rows(), (std::vector<std::string>{"Click", "Open http://menu.test/", "Separator Line"}));
    // Back on entry 2 the subview shows its address again.
    ASSERT_TRUE(list.user_clicked(1, "entries").ok());
    EXPECT_EQ(url->urlField()->string_value(), "http://menu.test/");
    type(*sheet.labelField(), "Places");

    // OK must send the whole menu in exactly one SetResponses request, checked by the count rising
    // by one.
    const int before = set_responses_requests();
    ASSERT_TRUE(sheet.okButton()->perform_click());
    EXPECT_EQ(shown(), nullptr);
    EXPECT_EQ(set_responses_requests(), before + 1);
    // Loaded afresh from the driver: button 12 now points at a three-entry menu labelled "Places",
    // and the separator entry is stored as an empty list.
    auto menu = TDResponse::responseForButtonID(environment, 12, 0, 0);
    ASSERT_TRUE(menu->loadResponse());
    EXPECT_TRUE(menu->isMenuPointer());
    ASSERT_EQ(menu->menuItemCount(), 3);
    EXPECT_EQ(menu->label(), "Places");
    EXPECT_EQ(menu->menuItemAtIndex(0)->actions(), kClick);
    const TDResponse& entry = *menu->menuItemAtIndex(1);
    ASSERT_EQ(entry.actionCount(), 1);
    EXPECT_EQ(entry.actions()[0].act, dr::ACT_LAUNCH_URL);
    const auto* address = entry.dataspaceWithID(TDResponse::getActionDataspaceID(entry.actions()[0]));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(url_from_dataspace(*address), "http://menu.test/");
    EXPECT_TRUE(menu->menuItemAtIndex(2)->actions().empty());
    EXPECT_EQ(button->face_title(), "Places");

    // Opened again it shows the stored entries; removing and moving them works on the list.
    choose(*button, "onPopUpMenu:");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Click", "Open http://menu.test/", "Separator Line"}));
    ASSERT_TRUE(list.user_clicked(1, "entries").ok());
    // Moving up swaps rows 0 and 1; the selection follows the moved entry to row 0 and the subview
    // still shows its address.
    ASSERT_TRUE(sheet.content_view()->find<ui::Button>("stepUpButton")->perform_click());
    EXPECT_EQ(rows(), (std::vector<std::string>{"Open http://menu.test/", "Click", "Separator Line"}));
    EXPECT_EQ(list.selected_row(), 0);
    EXPECT_EQ(url->urlField()->string_value(), "http://menu.test/");
    // Removing the selected URL entry leaves the click selected, which has no subview; Cancel then
    // leaves the stored three entries untouched.
    ASSERT_TRUE(sheet.removeButton()->perform_click());
    EXPECT_EQ(rows(), (std::vector<std::string>{"Click", "Separator Line"}));
    EXPECT_EQ(sheet.currentSubview(), nullptr) << "the click now selected has no subview";
    ASSERT_TRUE(sheet.content_view()->find<ui::Button>("cancelButton")->perform_click());
    EXPECT_EQ(held(12)->menuItemCount(), 3) << "cancelled";
}

TEST_F(SheetsTest, PopUpMenuSheetHoldsOneToTwentyEntries) {
    ASSERT_TRUE(store(13, kClick));
    auto button = popup(13);
    choose(*button, "onPopUpMenu:");
    auto& sheet = sheet_of<TDPopUpMenuSheet>(KindId::PopUpMenu);
    // Starting from one entry, kMaxPopUpMenuEntries minus one adds reach the 20 rows checked
    // below, at which point Add is disabled; as many removes bring it back to one with Remove
    // disabled.
    for (int i = 1; i < kMaxPopUpMenuEntries; ++i)
        ASSERT_TRUE(sheet.addButton()->perform_click()) << i;
    EXPECT_EQ(sheet.browser()->number_of_rows(), 20);
    EXPECT_FALSE(sheet.addButton()->is_enabled());
    for (int i = 1; i < kMaxPopUpMenuEntries; ++i)
        ASSERT_TRUE(sheet.removeButton()->perform_click()) << i;
    EXPECT_EQ(sheet.browser()->number_of_rows(), 1);
    EXPECT_FALSE(sheet.removeButton()->is_enabled());
    // The help button asks the host for the help book at the pop-up-menu anchor, recorded as one
    // "book / anchor" line.
    ASSERT_TRUE(sheet.help_button()->perform_click());
    EXPECT_EQ(host.help, (std::vector<std::string>{"TrackDeck Help / popupmenu"}));
}

} // namespace
} // namespace corvane::mouse_pane
