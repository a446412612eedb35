// The keystrokes and paste-text sheets over the in-process simulated mouse driver, loaded from the pane's
// shipped view files: a button's pop-up opens them, keys pressed on a scripted keyboard are recorded
// while the field has the focus and the sheet's window is the key window, and OK stores the result.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_pane/device_response.h"
#include "mouse_pane/keystrokes_sheet.h"
#include "mouse_pane/paste_text_sheet.h"
#include "mouse_pane/response_sheets.h"
#include "platform/cf/bundle.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/ui/menu.h"
#include "platform/ui/testing/dump.h"
#include "simdrivers/simulation.h"
#include "ui_testing.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;
using Records = std::vector<dr::act_item>;

// The pane bundle is found under the build's resource directory, so localized strings and view
// files come from the shipped pane rather than from test copies.
const std::filesystem::path kPaneBundle =
    std::filesystem::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane";

// A minimal pane for the sheets: strings come from the bundle's "TrackDeck" table, responseList
// returns whatever SetUp put in kinds, and runAlert returns false without showing anything.
class StringsPane final : public ResponsePane {
public:
    explicit StringsPane(const cf::Bundle& bundle) : bundle_(bundle) {}
    [[nodiscard]] std::string loadTDString(std::string_view key) const override {
        return bundle_.localized_string(key, "TrackDeck");
    }
    [[nodiscard]] const std::vector<TDResponse::Pointer>& responseList() const override { return kinds; }
    bool runAlert(std::string_view, std::string_view, std::string_view) override { return false; }
    std::vector<TDResponse::Pointer> kinds;

private:
    // Held by reference, so the bundle must outlive the pane; the fixture declares bundle before
    // pane, which gives that order.
    const cf::Bundle& bundle_;
};

// A host that records each help request as "book#anchor" in help so tests can compare it, and
// offers no help-button font.
class TestSheetHost final : public sheets::SheetHost {
public:
    TestSheetHost(ui::Application& application, const StringsPane& pane)
        : application_(application), pane_(pane) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return pane_.loadTDString(key); }
    void open_help_book(std::string_view book, std::string_view anchor) override {
        help.push_back(std::string(book) + "#" + std::string(anchor));
    }
    std::vector<std::string> help;

private:
    ui::Application& application_;
    // Also a reference: the fixture declares pane before host, so the pane is built first and
    // destroyed last.
    const StringsPane& pane_;
};

class TextSheetsTest : public ::testing::Test {
protected:
    // Connects to the simulated driver, writes an active-user claim record (this process's uid,
    // the Claim action, then a zero u16), builds the response kinds and attaches their sheets, and
    // then sets up button 6. A failed ASSERT here ends SetUp early, and TearDown then sees null
    // sheets.
    void SetUp() override {
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        // The kinds must exist before attach_response_sheets gives them sheets; the loop below
        // then looks up the two text kinds by id.
        pane.kinds = make_response_kinds(environment);
        window = ui_fixture.make_window({595, 448}, "Corvane Settings");
        ResponseSheetContext context;
        context.host = &host;
        context.bundle = &bundle;
        context.pane = &pane;
        context.environment = &environment;
        context.loop = &ui_fixture.loop;
        context.keys = &keys;
        // The lambda reads the member each time it is called, so a test that sets host_active to
        // false takes effect at once.
        context.host_active = [this] { return host_active; };
        attach_response_sheets(context, pane.kinds);
        // For each of the two kinds, the sheet is cast to the shared base and stored through the
        // pointer to the matching fixture field.
        for (auto [id, sheet] :
             {std::pair{KindId::Text, &text_sheet}, std::pair{KindId::PasteText, &paste_sheet}}) {
            TDResponseKind* kind = find_kind(pane.kinds, id);
            ASSERT_NE(kind, nullptr);
            *sheet = std::dynamic_pointer_cast<TDResponseSheetBase>(kind->sheet());
            ASSERT_TRUE(*sheet) << "no sheet for kind " << static_cast<int>(id);
            // The pop-up-menu sheet shows a subview of its own for the kind's menu entries.
            ASSERT_TRUE(kind->popupSubview());
            EXPECT_NE(kind->popupSubview(), (*sheet)->subview());
        }
        // The button gets ID 6 and a stored two-item list before its response menu is built.
        button = std::make_shared<TDDeviceResponse>(environment);
        button->awakeFromNib(nullptr);
        button->setButtonID(6);
        // These two items are only a starting list: the keystrokes test still opens its sheet on
        // the single empty marker.
        ASSERT_TRUE(store(6, {dr::make_act_item(1, 0, 1), dr::make_act_item(2, 0, 2)}));
        TDResponse::initResponseMenu(*button);
    }
    // Ends any sheet that is still running, so a failed assertion does not leave it open while the
    // fixture is torn down; the null check covers a SetUp that stopped before both sheets were
    // found.
    void TearDown() override {
        for (const auto& sheet : {text_sheet, paste_sheet})
            if (sheet)
                sheet->finish_sheet();
    }

    // Appends the records in order to a fresh response for the button and returns what
    // storeActionList reports.
    bool store(uint8_t id, const Records& records) {
        TDResponse response(environment, id);
        for (const dr::act_item& record : records)
            response.appendActionItem(record);
        return response.storeActionList();
    }
    TDResponse::Pointer held(uint8_t id) { return TDResponse::loadActionForButtonID(environment, id, 0, 0); }
    void choose(std::string_view title) {
        const int64_t index = button->index_of_item_with_title(title);
        ASSERT_GE(index, 0) << title;
        ASSERT_TRUE(button->user_chose(index).ok());
    }
    // Moves the fixture clock forward and runs the loop, so timers due in that span fire; key
    // recording only sees key states while the loop runs.
    void step(int ms) {
        runloop::advance_and_run(ui_fixture.loop, ui_fixture.clock, std::chrono::milliseconds(ms));
    }
    // Each edge gets its own 10 ms step, so the loop sees the key down and then up, and a tap is
    // never a single unseen change.
    void tap(uint8_t code) {
        keys.press(code);
        step(10);
        keys.release(code);
        step(10);
    }

    // Members are built in declaration order and each uses earlier ones: simulation, services,
    // channel, driver, then keys, held_keys, bundle, pane, environment, and the UI fixture before
    // host.
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    ScriptedKeyState keys;
    KeyStateFromSource held_keys{keys};
    cf::Bundle bundle = *cf::Bundle::create(kPaneBundle);
    StringsPane pane{bundle};
    ResponseEnvironment environment{&driver, &held_keys, &pane};
    test::UiFixture ui_fixture;
    TestSheetHost host{ui_fixture.application, pane};
    bool host_active = true;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<TDResponseSheetBase> text_sheet;
    std::shared_ptr<TDResponseSheetBase> paste_sheet;
    std::shared_ptr<TDDeviceResponse> button;
};

TEST_F(TextSheetsTest, KeystrokesAreRecordedWhileTheFieldHasTheFocusAndStoredOnOK) {
    choose("Keystrokes…");
    TDResponseSheetBase& sheet = *text_sheet;
    ASSERT_TRUE(sheet.sheet_is_visible());
    auto& subview = static_cast<TDTextSubview&>(*sheet.subview());
    // The click becomes the empty marker; nothing to store yet.
    ASSERT_TRUE(sheet.activeResponse());
    EXPECT_EQ(sheet.activeResponse()->actions(), Records{dr::make_act_item(dr::ACT_KEYSTROKE, 0xFFFF, 2)});
    // OK stays disabled until at least one real key is recorded.
    EXPECT_FALSE(sheet.okButton()->is_enabled());
    EXPECT_EQ(sheet.first_responder(), &subview.text());
    EXPECT_TRUE(subview.watchForKeystrokes());

    // Shift+A, then B with Shift still held; Shift alone adds nothing.
    step(10);
    keys.press(kKeyShift);
    // Under Shift, key codes 0 and 11 become the entries "Shift-A" and "Shift-B". Each entry is
    // followed by a space, the info line counts two, and the label puts "Keys: " before the text.
    tap(0);
    tap(11);
    keys.release(kKeyShift);
    step(200);
    EXPECT_EQ(subview.text().string(), "Shift-A Shift-B ");
    EXPECT_EQ(subview.info().string_value(), "Keystrokes: 2");
    EXPECT_EQ(subview.label().string_value(), "Keys: Shift-A Shift-B ");
    EXPECT_TRUE(sheet.okButton()->is_enabled());

    // While another window is key, or the host is in the back, nothing is recorded.
    ui_fixture.application.set_key_window(window.get());
    tap(6);
    ui_fixture.application.set_key_window(sheet.shared_from_this().get());
    host_active = false;
    tap(7);
    host_active = true;
    step(200);
    // Still only the two entries recorded under Shift.
    EXPECT_EQ(subview.storageBuffer().size(), 2u);

    // Keys typed into the field do nothing else (Return does not press OK); Tab leaves it and stops the
    // recording; the insert pop-up adds what cannot be typed.
    EXPECT_TRUE(sheet.handle_key(ui::KeyEvent::of(ui::Key::Return)));
    EXPECT_TRUE(sheet.sheet_is_running());
    EXPECT_TRUE(sheet.handle_key(ui::KeyEvent::of(ui::Key::Tab)));
    EXPECT_NE(sheet.first_responder(), &subview.text());
    EXPECT_FALSE(subview.watchForKeystrokes());
    // After Tab the field has lost the focus, so key 8 is not recorded.
    tap(8);
    step(200);
    EXPECT_EQ(subview.storageBuffer().size(), 2u);
    // Item tag 7 of the insert pop-up adds a third entry, Cmd-Shift-Tab, which the keyboard taps
    // above did not produce.
    ASSERT_TRUE(subview.insert().user_chose(subview.insert().index_of_item_with_tag(7)).ok());
    EXPECT_EQ(subview.text().string(), "Shift-A Shift-B Cmd-Shift-Tab ");

    // A selection past an entry's middle takes it whole.
    subview.text().set_selection({9, 4});
    EXPECT_EQ(subview.selectedBufferRange(), (BufferRange{1, 1}));

    // OK stores the three entries as keystroke items with their modifier masks. The stored label
    // is cut short and ends in an ellipsis, the button's title shows the same label, and capturing
    // stops.
    sheet.onOK();
    EXPECT_FALSE(sheet.sheet_is_running());
    auto stored = held(6);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->actions(),
              (Records{dr::make_act_item(dr::ACT_KEYSTROKE, 0, 2, kModShift),
                       dr::make_act_item(dr::ACT_KEYSTROKE, 11, 2, kModShift),
                       dr::make_act_item(dr::ACT_KEYSTROKE, kKeyTab, 2, kModShift | kModCommand)}));
    EXPECT_EQ(stored->label(), "Keys: Shift-A Shift-B …");
    EXPECT_EQ(button->responseTitle(), stored->label());
    EXPECT_FALSE(subview.capturing());

    // Opened again it shows what the button types; Cancel leaves the driver alone.
    choose("Keystrokes…");
    EXPECT_EQ(subview.storageBuffer().size(), 3u);
    EXPECT_TRUE(sheet.okButton()->is_enabled());
    sheet.onHelp();
    EXPECT_EQ(host.help, std::vector<std::string>{"TrackDeck Help#keystrokes"});
    sheet.onCancel();
    EXPECT_EQ(held(6)->actions().size(), 3u);
}

TEST_F(TextSheetsTest, PastedTextIsStoredAsItsFirst32000BytesAndAZero) {
    choose("Paste Text…");
    TDResponseSheetBase& sheet = *paste_sheet;
    ASSERT_TRUE(sheet.sheet_is_visible());
    auto& subview = static_cast<TDPasteTextSubview&>(*sheet.subview());
    EXPECT_FALSE(sheet.okButton()->is_enabled());
    // 40000 characters, more than the 32000 that are kept.
    ASSERT_TRUE(subview.textView().insert_text(std::string(40000, 'a')));
    EXPECT_TRUE(sheet.okButton()->is_enabled());
    // The label shows only a prefix of the pasted text, followed by an ellipsis.
    EXPECT_EQ(subview.label().string_value(), "Paste: aaaaaaaaaaaaaaaaaaaaaaa…");
    sheet.onOK();

    auto stored = TDResponse::loadResponseForButtonID(environment, 6, 0, 0);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->actionCount(), 1);
    EXPECT_EQ(stored->actions()[0].act, dr::ACT_PASTE_TEXT);
    // The paste item refers to its text by dataspace ID; the bytes are looked up through that ID.
    const std::vector<uint8_t>* data =
        stored->dataspaceWithID(TDResponse::getActionDataspaceID(stored->actions()[0]));
    ASSERT_NE(data, nullptr);
    // 40000 characters are cut to 32000, and the terminating zero makes 32001 bytes.
    ASSERT_EQ(data->size(), 32001u);
    EXPECT_EQ(data->back(), 0);
    EXPECT_EQ(stored->label(), "Paste: aaaaaaaaaaaaaaaaaaaaaaa…");

    // Read back, the text is the stored one; a label the user typed stays when the text changes.
    choose("Paste Text…");
    // Reopening reads the stored text back without its terminating zero.
    EXPECT_EQ(subview.theText().size(), 32000u);
    subview.label().set_string_value("");
    ASSERT_TRUE(subview.label().insert_text("Sig"));
    subview.textView().set_string("Best regards,\nAnn");
    // onTextChange is called after set_string so the sheet's text-change handling runs; the label
    // "Sig" that the user typed survives it.
    subview.onTextChange();
    sheet.onOK();
    stored = TDResponse::loadResponseForButtonID(environment, 6, 0, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->label(), "Sig");
    data = stored->dataspaceWithID(TDResponse::getActionDataspaceID(stored->actions()[0]));
    ASSERT_NE(data, nullptr);
    // "Best regards,\nAnn" is 17 bytes, and the stored zero makes 18; the explicit length keeps
    // that zero in the compared string.
    EXPECT_EQ(std::string(data->begin(), data->end()), std::string("Best regards,\nAnn\0", 18));
}

} // namespace
} // namespace corvane::mouse_pane
