// The response kinds and the pop-up machinery over the in-process simulated mouse driver: which kind
// claims which action list, the menus each kind of pop-up offers, storing a chosen entry, the refusal to
// take the click away from the last click button, the preset history's reordering and the edit entry.
#include "driverapi/requests.h"
#include "driverapi/response_block.h"
#include "mouse_pane/device_response.h"
#include "mouse_pane/response_kinds.h"
#include "platform/cf/bundle.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/ui/menu.h"
#include "platform/ui/testing/dump.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;
using Records = std::vector<dr::act_item>;

const std::filesystem::path kPaneBundle =
    std::filesystem::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck.prefPane";

// The pane as the kinds see it: the shipped strings, the kinds, and a record of the alerts shown.
class TestPane final : public ResponsePane {
public:
    TestPane() : bundle_(*cf::Bundle::create(kPaneBundle)) {}

    [[nodiscard]] std::string loadTDString(std::string_view key) const override {
        return bundle_.localized_string(key, "TrackDeck");
    }
    [[nodiscard]] const std::vector<TDResponse::Pointer>& responseList() const override { return kinds; }
    bool runAlert(std::string_view message, std::string_view info, std::string_view ok) override {
        alerts.push_back(std::string(message) + " | " + std::string(info) + " | " + std::string(ok));
        return true;
    }

    std::vector<TDResponse::Pointer> kinds;
    std::vector<std::string> alerts;

private:
    cf::Bundle bundle_;
};

// A pop-up-menu sheet's side of a menu entry's pop-up: the entry being edited and the subview shown.
class TestEntrySheet final : public MenuEntrySheet {
public:
    [[nodiscard]] TDResponse::Pointer activeResponse() const override { return active; }
    void setActiveResponse(TDResponse::Pointer response) override { active = std::move(response); }
    void displaySubview(const ui::ViewPointer& subview) override { shown = subview; }

    TDResponse::Pointer active;
    ui::ViewPointer shown;
};

// Records what a sheet kind asked of its sheet.
class TestSheet final : public TDResponseSheet {
public:
    void setResponse(TDDeviceResponse* popup) override {
        log.push_back("response " + std::to_string(popup ? popup->buttonID() : -1));
    }
    void runResponseSheet() override { log.push_back("run"); }
    void setEdit(bool edit) override { log.push_back(edit ? "edit" : "new"); }
    std::vector<std::string> log;
};

class KindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        pane.kinds = make_response_kinds(environment);
    }

    TDResponseKind& kind(KindId id) { return *find_kind(pane.kinds, id); }

    std::shared_ptr<TDDeviceResponse> popup(uint8_t button, uint8_t modifiers = 0) {
        auto made = std::make_shared<TDDeviceResponse>(environment);
        made->awakeFromNib(nullptr);
        made->setButtonID(button);
        made->setButtonModifiers(modifiers);
        if (button == kMenuEntryButton)
            made->setMenuEntrySheet(&entry_sheet);
        TDResponse::initResponseMenu(*made);
        return made;
    }

    // Stores a list straight into the driver (menu index 0, or an entry).
    bool store(uint8_t button, const Records& records, std::string_view label = {}, uint16_t menu_index = 0,
               uint8_t modifiers = 0) {
        TDResponse response(environment, button, modifiers, menu_index);
        for (const dr::act_item& record : records)
            response.appendActionItem(record);
        response.setLabel(label);
        return response.storeActionList();
    }
    bool store_url(uint8_t button, std::string_view url, uint16_t menu_index = 0) {
        TDResponse response(environment, button, 0, menu_index);
        std::vector<uint8_t> text(url.begin(), url.end());
        text.push_back(0);
        const int id = response.addDataspace(text);
        response.appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 1));
        response.setLabel(url);
        return response.storeActionList();
    }
    Records held(uint8_t button, uint16_t menu_index = 0) {
        auto response = TDResponse::loadResponseForButtonID(environment, button, 0, menu_index);
        return response ? response->actions() : Records{};
    }
    std::string label_of(uint8_t button, uint16_t menu_index) {
        auto response = TDResponse::loadResponseForButtonID(environment, button, 0, menu_index);
        return response ? response->label() : "(none)";
    }
    // The action name of the pop-up's marked item (top level or inside a submenu), or "-".
    static std::string marked(const ui::Menu& menu) {
        for (const ui::MenuItemPointer& item : menu.items()) {
            if (item->state() == ui::ControlState::On)
                return item->action().name;
            if (item->submenu())
                if (std::string inner = marked(*item->submenu()); inner != "-")
                    return inner;
        }
        return "-";
    }
    // The pop-up's face and menu; every item's represented object is the pop-up, so it is left out.
    static std::string menu_text(const TDDeviceResponse& popup) {
        std::string text = ui::testing::dump_popup(popup);
        const std::string object = " object=<object>";
        for (std::size_t at = text.find(object); at != std::string::npos; at = text.find(object, at))
            text.erase(at, object.size());
        return text.substr(text.find("face="));
    }
    static int64_t index_of_title(const TDDeviceResponse& popup, std::string_view title) {
        return popup.index_of_item_with_title(title);
    }

    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    HeldKeys keys{};
    TestPane pane;
    ResponseEnvironment environment{&driver, &keys, &pane};
    TestEntrySheet entry_sheet;
};

const Records kClick = {dr::make_act_item(1, 0, 1), dr::make_act_item(2, 0, 2)};

// Each kind's own list on a real button is claimed by exactly that kind; the sheet kinds by a list of the
// shape their sheets build. An empty list is "do nothing" on a button and "separator" on a menu entry.
TEST_F(KindsTest, EveryListIsClaimedByItsOwnKind) {
    struct Case {
        KindId kind;
        Records records;
    };
    std::vector<Case> cases;
    for (KindId id : {KindId::Click, KindId::RightClick, KindId::Double, KindId::Drag, KindId::ScrollUp,
                      KindId::ScrollDown, KindId::MouseScroll, KindId::ToggleHorzScroll, KindId::AppMenu,
                      KindId::HomePage, KindId::DoNothing})
        cases.push_back({id, kind(id).actions()});
    cases.push_back({KindId::MoreClicks, {dr::make_act_item(5, 0, 1), dr::make_act_item(10, 0, 8)}});
    cases.push_back({KindId::MoreClicks,
                     {dr::make_act_item(64, 0, 1), dr::make_act_item(128, 0, 1), dr::make_act_item(64, 0, 1),
                      dr::make_act_item(128, 0, 2)}});
    cases.push_back(
        {KindId::Text,
         {dr::make_act_item(dr::ACT_KEYSTROKE, 12, 1), dr::make_act_item(dr::ACT_KEYSTROKE, 12, 2)}});
    cases.push_back({KindId::PasteText, {dr::make_act_item(dr::ACT_PASTE_TEXT, 0xFFFF, 1)}});
    cases.push_back({KindId::LaunchFile, {dr::make_act_item(dr::ACT_LAUNCH_FILE, 0xFFFF, 1)}});
    cases.push_back({KindId::LaunchURL, {dr::make_act_item(dr::ACT_LAUNCH_URL, 0xFFFF, 1)}});
    cases.push_back({KindId::PopUpMenu, {dr::make_act_item(dr::ACT_MENU, 3, 1)}});

    for (const Case& c : cases) {
        TDResponse response(environment, 2);
        for (const dr::act_item& record : c.records)
            response.appendActionItem(record);
        const auto& own = kind(c.kind);
        SCOPED_TRACE(std::string(own.className()));
        // The first kind in list order that claims it on a real button's pop-up is its own.
        auto shown = popup(2);
        ASSERT_TRUE(response.identifyAndCheckResponseMenu(*shown));
        // The home page has an entry only on the first preset button; it still labels the pop-up.
        EXPECT_EQ(marked(shown->menu()), c.kind == KindId::HomePage ? "-" : own.handlerName());
        if (c.kind == KindId::HomePage) {
            EXPECT_EQ(shown->responseTitle(), "Home Page");
        }
        // Besides its own kind, only the more-clicks kind recognises the plain click kinds' lists (they
        // come before it in the list), and "separator" the empty list (it is not offered on a button).
        const bool clicks = c.kind == KindId::Click || c.kind == KindId::RightClick ||
                            c.kind == KindId::Double || c.kind == KindId::Drag;
        for (const TDResponse::Pointer& other : pane.kinds) {
            const auto& typed = static_cast<const TDResponseKind&>(*other);
            const bool expected = typed.kind() == c.kind || (clicks && typed.kind() == KindId::MoreClicks) ||
                                  (c.kind == KindId::DoNothing && typed.kind() == KindId::Separator);
            EXPECT_EQ(other->isResponseType(response), expected) << typed.className();
        }
    }

    TDResponse empty(environment);
    auto entry = popup(kMenuEntryButton);
    entry_sheet.active = TDResponse::responseForButtonID(environment, kMenuEntryButton, 0, 1);
    ASSERT_TRUE(empty.identifyAndCheckResponseMenu(*entry));
    EXPECT_EQ(marked(entry->menu()), "onSeparator:");
    // A plain click on a menu entry whose fifth item is chosen stays "more clicks".
    for (const dr::act_item& record : kClick)
        entry_sheet.active->appendActionItem(record);
    entry->select_item_at(4);
    TDResponse::checkResponseMenu(*entry);
    EXPECT_EQ(marked(entry->menu()), "onMoreClicks:");
    EXPECT_FALSE(entry_sheet.active->isMoreClicks());
    entry->select_item_at(0);
    TDResponse::checkResponseMenu(*entry);
    EXPECT_EQ(marked(entry->menu()), "onClick:");
}

TEST_F(KindsTest, MenusOfEachKindOfPopUp) {
    ASSERT_TRUE(store(0, kClick));
    auto button0 = popup(0);
    EXPECT_EQ(menu_text(*button0),
              "face=\"Click\"\n"
              "> [x] \"Click\" tag=0 action=onClick:\n"
              "  [ ] \"Right Click\" tag=0 action=onRightClick:\n"
              "  [ ] \"Double Click\" tag=0 action=onDoubleClick:\n"
              "  [ ] \"Drag Lock\" tag=0 action=onDrag:\n"
              "  [ ] \"More Clicks…\" tag=0 action=onMoreClicks:\n"
              "  ---\n"
              "  [ ] \"Open Web Page…\" tag=0 action=onLaunchURL:\n"
              "  [ ] \"Open File or Application…\" tag=0 action=onLaunchFile:\n"
              "  [ ] \"Paste Text…\" tag=0 action=onPasteText:\n"
              "  [ ] \"Keystrokes…\" tag=0 action=onText:\n"
              "  ---\n"
              "  [ ] \"Scrolling\" tag=0\n"
              "      [ ] \"Scroll Up\" tag=0 action=onScrollUp:\n"
              "      [ ] \"Scroll Down\" tag=0 action=onScrollDown:\n"
              "      [ ] \"Scroll by Moving the Mouse\" tag=0 action=onMouseScroll:\n"
              "      [ ] \"Turn Horizontal Scrolling On or Off\" tag=0 action=onToggleHorzScroll:\n"
              "  ---\n"
              "  [ ] \"Application Menu\" tag=0 action=onAppMenu:\n"
              "  [ ] \"Do Nothing\" tag=0 action=onDoNothing:\n"
              "  [ ] \"Pop-up Menu…\" tag=0 action=onPopUpMenu:\n");

    // A preset button with a history of two: the presets first, no pop-up menu, the edit entry last.
    ASSERT_TRUE(store_url(dr::kFirstPresetButton, "https://old.example/"));
    {
        TDResponse response(environment, dr::kFirstPresetButton, 0, 0);
        response.appendActionItem(dr::make_act_item(dr::ACT_HOME_PAGE, 0, 1));
        response.setLabel("Home");
        ASSERT_TRUE(response.storeNewAction());
    }
    auto preset = popup(dr::kFirstPresetButton);
    EXPECT_EQ(menu_text(*preset),
              "face=\"Home\"\n"
              "> [x] \"Home\" tag=1 action=onPreset:\n"
              "  ---\n"
              "  [ ] \"https://old.example/\" tag=2 action=onPreset:\n"
              "  ---\n"
              "  [ ] \"Click\" tag=0 action=onClick:\n"
              "  [ ] \"Right Click\" tag=0 action=onRightClick:\n"
              "  [ ] \"Double Click\" tag=0 action=onDoubleClick:\n"
              "  [ ] \"Drag Lock\" tag=0 action=onDrag:\n"
              "  [ ] \"More Clicks…\" tag=0 action=onMoreClicks:\n"
              "  ---\n"
              "  [ ] \"Open Web Page…\" tag=0 action=onLaunchURL:\n"
              "  [ ] \"Open File or Application…\" tag=0 action=onLaunchFile:\n"
              "  [ ] \"Paste Text…\" tag=0 action=onPasteText:\n"
              "  [ ] \"Keystrokes…\" tag=0 action=onText:\n"
              "  [ ] \"Home Page\" tag=0 action=onHomePage:\n"
              "  ---\n"
              "  [ ] \"Scrolling\" tag=0\n"
              "      [ ] \"Scroll Up\" tag=0 action=onScrollUp:\n"
              "      [ ] \"Scroll Down\" tag=0 action=onScrollDown:\n"
              "      [ ] \"Scroll by Moving the Mouse\" tag=0 action=onMouseScroll:\n"
              "      [ ] \"Turn Horizontal Scrolling On or Off\" tag=0 action=onToggleHorzScroll:\n"
              "  ---\n"
              "  [ ] \"Application Menu\" tag=0 action=onAppMenu:\n"
              "  [ ] \"Do Nothing\" tag=0 action=onDoNothing:\n"
              "  ---\n"
              "  [ ] \"Edit…\" tag=0 action=onEdit: disabled\n");

    // The entry of a pop-up menu being edited: no "do nothing", no pop-up menu, a separator entry.
    entry_sheet.active = TDResponse::responseForButtonID(environment, kMenuEntryButton, 0, 1);
    auto entry = popup(kMenuEntryButton);
    const std::string dump = menu_text(*entry);
    EXPECT_EQ(dump.substr(dump.find("  [ ] \"Application Menu\"")),
              "  [ ] \"Application Menu\" tag=0 action=onAppMenu:\n"
              "  ---\n"
              "> [x] \"Separator Line\" tag=0 action=onSeparator:\n");
    EXPECT_EQ(dump.find("Do Nothing"), std::string::npos);
    EXPECT_EQ(dump.find("Pop-up Menu"), std::string::npos);
}

TEST_F(KindsTest, ChoosingAnEntryStoresItsActionsAndMarksThePopUp) {
    ASSERT_TRUE(store(1, kClick));
    auto shown = popup(2);
    ASSERT_TRUE(shown->user_chose(index_of_title(*shown, "Right Click")).ok());
    EXPECT_EQ(held(2), kind(KindId::RightClick).actions());
    EXPECT_EQ(label_of(2, 0), "Right Click");
    EXPECT_EQ(shown->responseTitle(), "Right Click");
    EXPECT_EQ(marked(shown->menu()), "onRightClick:");

    // An entry inside the scrolling submenu.
    ui::MenuItem* scrolling = shown->menu().item_with_title("Scrolling");
    ASSERT_NE(scrolling, nullptr);
    ASSERT_TRUE(scrolling->submenu()->user_chose(1).ok());
    EXPECT_EQ(held(2),
              (Records{dr::make_act_item(dr::ACT_SCROLL, 9, 1), dr::make_act_item(dr::ACT_SCROLL, 9, 2)}));
    EXPECT_EQ(shown->responseTitle(), "Scroll Down");
    EXPECT_EQ(marked(shown->menu()), "onScrollDown:");

    // A sheet kind hands the pop-up to its sheet and stores nothing itself.
    auto sheet = std::make_shared<TestSheet>();
    kind(KindId::LaunchURL).setSheet(sheet);
    ASSERT_TRUE(shown->user_chose(index_of_title(*shown, "Open Web Page…")).ok());
    EXPECT_EQ(sheet->log, (std::vector<std::string>{"new", "response 2", "run"}));
    EXPECT_EQ(shown->responseTitle(), "Scroll Down");
}

TEST_F(KindsTest, TheLastClickButtonKeepsItsClick) {
    ASSERT_TRUE(store(0, kClick));
    auto left = popup(0);
    ASSERT_TRUE(left->user_chose(index_of_title(*left, "Right Click")).ok());
    EXPECT_EQ(held(0), kClick);
    ASSERT_EQ(pane.alerts.size(), 1u);
    EXPECT_EQ(pane.alerts[0], pane.loadTDString("keyIsOnlyClickMessage") + " | " +
                                  pane.loadTDString("keyIsOnlyClickInfo") + " | OK");
    EXPECT_EQ(marked(left->menu()), "onClick:") << "the pop-up shows the click again";

    // The click kind itself never asks; a second click button frees the first.
    ASSERT_TRUE(left->user_chose(index_of_title(*left, "Click")).ok());
    EXPECT_EQ(pane.alerts.size(), 1u);
    ASSERT_TRUE(store(3, kClick));
    ASSERT_TRUE(left->user_chose(index_of_title(*left, "Right Click")).ok());
    EXPECT_EQ(held(0), kind(KindId::RightClick).actions());

    // With modifiers, or on a button that is not a click button, nothing is refused.
    ASSERT_TRUE(store(0, kClick, {}, 0, dr::kModShift));
    ASSERT_TRUE(store(3, {}));
    auto shifted = popup(0, dr::kModShift);
    EXPECT_FALSE(TDResponse::isOnlyClick(*shifted));
    ASSERT_TRUE(store(7, kClick));
    EXPECT_FALSE(TDResponse::isOnlyClick(*popup(7)));
    EXPECT_EQ(pane.alerts.size(), 1u);
}

class PresetKindsTest : public KindsTest {
protected:
    static constexpr uint8_t kPreset = dr::kFirstPresetButton + 2;

    // Presets 1..5 named "p1".."p5" (p1 the newest); p5 was the button's plain action before.
    void make_history() {
        ASSERT_TRUE(store_plain(kPreset, "https://p5.example/"));
        for (int k = 4; k >= 1; --k)
            ASSERT_TRUE(store_new_url("https://p" + std::to_string(k) + ".example/"));
    }
    bool store_new_url(const std::string& url) {
        TDResponse response(environment, kPreset, 0, 0);
        std::vector<uint8_t> text(url.begin(), url.end());
        text.push_back(0);
        const int id = response.addDataspace(text);
        response.appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 1));
        response.setLabel(url.substr(8, 2));
        return response.storeNewAction();
    }
    bool store_plain(uint8_t button, const std::string& url) {
        TDResponse response(environment, button, 0, 0);
        std::vector<uint8_t> text(url.begin(), url.end());
        text.push_back(0);
        const int id = response.addDataspace(text);
        response.appendActionItem(dr::make_act_item(dr::ACT_LAUNCH_URL, static_cast<uint16_t>(id), 1));
        response.setLabel(url.substr(8, 2));
        return response.storeActionList();
    }
    std::string order() {
        auto pointer = TDResponse::loadResponseForButtonID(environment, kPreset, 0, 0);
        std::string text;
        for (int k = 1; pointer && k <= pointer->menuItemCount(); ++k)
            text += (k > 1 ? "," : "") + label_of(kPreset, static_cast<uint16_t>(k));
        return text;
    }
};

TEST_F(PresetKindsTest, ChoosingAnOlderPresetBringsItToTheFront) {
    make_history();
    ASSERT_EQ(order(), "p1,p2,p3,p4,p5");
    auto shown = popup(kPreset);
    shown->setRebuildOnReload(true); // as the direct-launch pop-ups are: the menu lists the new order
    ASSERT_TRUE(shown->user_chose(shown->index_of_item_with_tag(3)).ok());
    EXPECT_EQ(order(), "p3,p1,p2,p4,p5");
    EXPECT_EQ(shown->responseTitle(), "p3");
    EXPECT_EQ(shown->item_at(shown->index_of_item_with_tag(2))->title(), "p1");

    keys.set({kKeyCommand, kKeyControl, kKeyOption});
    ASSERT_TRUE(shown->user_chose(shown->index_of_item_with_tag(4)).ok());
    EXPECT_EQ(order(), "p4");
}

TEST_F(PresetKindsTest, EditIsOfferedForAnOpenedURLOrFileOnly) {
    auto file_sheet = std::make_shared<TestSheet>();
    auto url_sheet = std::make_shared<TestSheet>();
    kind(KindId::Edit).setSheet(file_sheet);
    kind(KindId::Edit).setLaunchURLSheet(url_sheet);
    ASSERT_TRUE(store(kPreset, {dr::make_act_item(dr::ACT_HOME_PAGE, 0, 1)}, "Home"));
    auto shown = popup(kPreset);
    const int64_t edit = index_of_title(*shown, "Edit…");
    ASSERT_GE(edit, 0);
    EXPECT_FALSE(shown->item_at(edit)->is_enabled());

    make_history();
    shown->onReload();
    EXPECT_TRUE(shown->item_at(edit)->is_enabled()) << "marking looks at the edit entry again";
    ASSERT_TRUE(shown->user_chose(edit).ok());
    EXPECT_EQ(url_sheet->log, (std::vector<std::string>{"edit", "response 20", "run"}));
    EXPECT_TRUE(file_sheet->log.empty());
}

} // namespace
} // namespace corvane::mouse_pane
