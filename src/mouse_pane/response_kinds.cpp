/*
 * Implements every response kind as one class, TDResponseKind, driven by a table that has one row
 * per KindId. Each row gives the kind's class name, entry and submenu string keys, handler name,
 * how a chosen entry is handled, which label marks the pop-up, and the records a fixed kind builds
 * and recognises. A prototype builds its actions from its row when constructed. It recognises a
 * loaded response either by comparing it with the row or by a rule of its own kind, and it places
 * its entries by menuGroup. onMenuItem sends a chosen entry to storing the kind's own actions,
 * running a sheet, reordering presets or editing. make_response_kinds creates the prototypes in
 * table order, and that order becomes the pane's list order.
 */
#include "mouse_pane/response_kinds.h"

#include "driverapi/response_block.h"
#include "mouse_pane/device_response.h"
#include "mouse_pane/key_state.h"
#include "platform/ui/menu.h"

#include <array>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

using Records = std::vector<dr::act_item>;

enum class Handling {
    Simple,            // store the kind's own actions
    SimpleAlwaysStore, // the same, without the last-click test
    Sheet,             // let the kind's sheet build and store
    SheetNoSubview,    // the same, without showing a subview for a menu entry
    // Preset is handled by onPreset and Edit by onEdit. Both skip the pop-up-entry helpers that
    // the other four handlings use.
    Preset,
    Edit,
};

// EntryName marks the pop-up with the kind's own entry name. ResponseLabel marks it with the label
// of the response that was loaded.
enum class Label { EntryName, ResponseLabel };

// One expected record: code, first field and act_seq always; ch12 only where `check_ch12`.
struct Expected {
    int16_t act;
    // Compared only when the row's check_ch12 is set, but buildResponse writes it into every
    // record it builds.
    uint16_t ch12;
    uint8_t act_seq;
};

struct KindDescription {
    KindId id;
    const char* class_name;
    const char* entry_key;
    const char* submenu_key; // null: top level
    const char* handler;
    Handling handling;
    Label label;
    // Set on exactly the four rows whose built lists also pass is_more_clicks. checkAndLabelMenu
    // then declines when this prototype's own more-clicks flag is set.
    bool refuses_while_marked;
    bool check_ch12;
    std::vector<Expected> records; // the built list, and what a fixed-list kind recognises
};

// Built once, on the first call. describe and make_response_kinds both read this same vector.
const std::vector<KindDescription>& descriptions() {
    static const std::vector<KindDescription> table = {
        {KindId::Edit,
         "TDEditResponse",
         "keyResponseNameEdit",
         nullptr,
         "onEdit:",
         Handling::Edit,
         Label::EntryName,
         false,
         false,
         {}},
        {KindId::ExistingPresets,
         "TDExistingPresetsResponse",
         "",
         nullptr,
         "onPreset:",
         Handling::Preset,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::Click,
         "TDClickResponse",
         "keyResponseNameClick",
         nullptr,
         "onClick:",
         Handling::SimpleAlwaysStore,
         Label::EntryName,
         true,
         false,
         {{1, 0, 1}, {2, 0, 2}}},
        {KindId::RightClick,
         "TDRightClickResponse",
         "keyResponseNameRightClick",
         nullptr,
         "onRightClick:",
         Handling::Simple,
         Label::EntryName,
         true,
         false,
         {{4, 0, 1}, {8, 0, 2}}},
        {KindId::Double,
         "TDDoubleResponse",
         "keyResponseNameDouble",
         nullptr,
         "onDoubleClick:",
         Handling::Simple,
         Label::EntryName,
         true,
         false,
         {{1, 0, 1}, {2, 0, 1}, {1, 0, 1}, {2, 0, 2}}},
        {KindId::Drag,
         "TDDragResponse",
         "keyResponseNameDrag",
         nullptr,
         "onDrag:",
         Handling::Simple,
         Label::EntryName,
         true,
         false,
         {{1, 0, 1}, {2, 0, 8}}},
        {KindId::MoreClicks,
         "TDMoreClicksResponse",
         "keyResponseNameMoreClicks",
         nullptr,
         "onMoreClicks:",
         Handling::Sheet,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::LaunchURL,
         "TDLaunchURLResponse",
         "keyResponseNameLaunchURL",
         nullptr,
         "onLaunchURL:",
         Handling::Sheet,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::LaunchFile,
         "TDLaunchFileResponse",
         "keyResponseNameLaunchFile",
         nullptr,
         "onLaunchFile:",
         Handling::Sheet,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::PasteText,
         "TDPasteTextResponse",
         "keyResponseNamePasteText",
         nullptr,
         "onPasteText:",
         Handling::Sheet,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::Text,
         "TDTextResponse",
         "keyResponseNameText",
         nullptr,
         "onText:",
         Handling::Sheet,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::HomePage,
         "TDHomePageResponse",
         "keyResponseNameHomePage",
         nullptr,
         "onHomePage:",
         Handling::Simple,
         Label::EntryName,
         false,
         false,
         {{dr::ACT_HOME_PAGE, 0, 1}}},
        {KindId::ScrollUp,
         "TDScrollUpResponse",
         "keyResponseNameScrollUp",
         "keyResponseSubmenuScrolling",
         "onScrollUp:",
         Handling::Simple,
         Label::EntryName,
         false,
         true,
         {{dr::ACT_SCROLL, 8, 1}, {dr::ACT_SCROLL, 8, 2}}},
        {KindId::ScrollDown,
         "TDScrollDownResponse",
         "keyResponseNameScrollDown",
         "keyResponseSubmenuScrolling",
         "onScrollDown:",
         Handling::Simple,
         Label::EntryName,
         false,
         true,
         {{dr::ACT_SCROLL, 9, 1}, {dr::ACT_SCROLL, 9, 2}}},
        {KindId::MouseScroll,
         "TDMouseScrollResponse",
         "keyResponseNameMouseScroll",
         "keyResponseSubmenuScrolling",
         "onMouseScroll:",
         Handling::Simple,
         Label::EntryName,
         false,
         true,
         {{dr::ACT_SCROLL, 4, 1}, {dr::ACT_SCROLL, 4, 8}}},
        {KindId::ToggleHorzScroll,
         "TDToggleHorzScrollResponse",
         "keyResponseNameToggleHorzScroll",
         "keyResponseSubmenuScrolling",
         "onToggleHorzScroll:",
         Handling::Simple,
         Label::EntryName,
         false,
         true,
         {{dr::ACT_SCROLL, 16, 1}}},
        {KindId::AppMenu,
         "TDAppMenuResponse",
         "keyResponseNameAppMenu",
         nullptr,
         "onAppMenu:",
         Handling::Simple,
         Label::EntryName,
         false,
         true,
         {{dr::ACT_APP_MENU, 1, 1}}},
        {KindId::DoNothing,
         "TDDoNothingResponse",
         "keyResponseNameDoNothing",
         nullptr,
         "onDoNothing:",
         Handling::Simple,
         Label::EntryName,
         false,
         false,
         {}},
        {KindId::PopUpMenu,
         "TDPopUpMenuResponse",
         "keyResponseNamePopUpMenu",
         nullptr,
         "onPopUpMenu:",
         Handling::SheetNoSubview,
         Label::ResponseLabel,
         false,
         false,
         {}},
        {KindId::Separator,
         "TDSeparatorResponse",
         "keyResponseNameSeparator",
         nullptr,
         "onSeparator:",
         Handling::Simple,
         Label::EntryName,
         false,
         false,
         {}},
    };
    return table;
}

// Indexes the table by the enum's value, so the rows must stay in KindId order; a KindId past the
// last row reads out of range.
const KindDescription& describe(KindId id) {
    return descriptions()[static_cast<std::size_t>(id)];
}

// Compares the lists record by record: same length, same code and act_seq, and no modifiers. ch12
// is compared only for rows that ask for it. A row with no records, such as DoNothing or
// Separator, matches only an empty list. The Double row, for example, rejects a four-record list
// whose last act_seq is 1.
bool matches_exactly(const Records& actions, const KindDescription& description) {
    if (actions.size() != description.records.size())
        return false;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Expected& expected = description.records[i];
        const dr::act_item& item = actions[i];
        if (item.act != expected.act || item.mods != 0 || item.act_seq != expected.act_seq)
            return false;
        if (description.check_ch12 && item.ch12 != expected.ch12)
            return false;
    }
    return true;
}

// True for exactly one record with `code`. Its other fields are not looked at.
bool single_code(const Records& actions, int16_t code) {
    return actions.size() == 1 && actions[0].act == code;
}

// Gives the code that must follow `down` in a more-clicks list. For example, 1 is followed by 2
// and 4 by 8. 0 is returned for any other code, and is_more_clicks rejects on it.
int16_t click_partner(int16_t down) {
    switch (down) {
    case 1:
        return 2;
    case 4:
        return 8;
    case 16:
        return 32;
    case 5:
        return 10;
    case 64:
        return 128;
    default:
        return 0;
    }
}

// 2 is the ending that the Click and Double rows build, and 8 is the one that the Drag row builds.
bool ends_a_click(uint8_t act_seq) {
    return act_seq == 2 || act_seq == 8;
}

// Accepts a down/up pair, or the pair twice, with act_seq 1 everywhere except on the last record,
// which must end a click. Modifiers are not checked. So {4,1},{8,2} passes, and so does
// {1,1},{2,1},{1,1},{2,8}. The Click, RightClick, Double and Drag lists all pass as well.
bool is_more_clicks(const Records& actions) {
    if (actions.size() != 2 && actions.size() != 4)
        return false;
    const int16_t c0 = actions[0].act;
    const int16_t c1 = click_partner(c0);
    if (c1 == 0 || actions[1].act != c1 || actions[0].act_seq != 1)
        return false;
    if (actions.size() == 2)
        return ends_a_click(actions[1].act_seq);
    return actions[2].act == c0 && actions[3].act == c1 && actions[1].act_seq == 1 &&
           actions[2].act_seq == 1 && ends_a_click(actions[3].act_seq);
}

// The lone record that a pop-up-menu response holds: code ACT_MENU, no modifiers, act_seq 1.
bool is_menu_pointer_record(const dr::act_item& item) {
    return item.act == dr::ACT_MENU && item.mods == 0 && item.act_seq == 1;
}

} // namespace

// Actions are built even without a pane; only the label needs one. For non-simple kinds the action
// list stays empty.
TDResponseKind::TDResponseKind(const ResponseEnvironment& environment, KindId kind)
    : TDResponse(environment), kind_(kind) {
    (void)buildResponse();
}

std::string_view TDResponseKind::className() const {
    return describe(kind_).class_name;
}

std::string_view TDResponseKind::entryKey() const {
    return describe(kind_).entry_key;
}

std::string_view TDResponseKind::handlerName() const {
    return describe(kind_).handler;
}

// Empty without a pane, so entries and labels then come out unnamed.
std::string TDResponseKind::entry_name() const {
    return pane() != nullptr ? pane()->loadTDString(entryKey()) : std::string();
}

// Does anything only for the two simple handlings; other kinds keep their actions and get false.
// It always empties the list first, so each call discards earlier edits and rebuilds exactly the
// row's records.
bool TDResponseKind::buildResponse() {
    const KindDescription& description = describe(kind_);
    if (description.handling != Handling::Simple && description.handling != Handling::SimpleAlwaysStore)
        return false;
    emptyActionList();
    for (const Expected& record : description.records)
        appendActionItem(dr::make_act_item(record.act, record.ch12, record.act_seq));
    if (pane() != nullptr)
        setLabel(entry_name());
    return true;
}

// Fixed-list kinds fall through to matches_exactly. The others use a rule of their own: Edit and
// ExistingPresets never match; Text wants one or more records, every one a keystroke; PopUpMenu
// wants a single menu-pointer record.
bool TDResponseKind::recognises(const TDResponse& response) const {
    const Records& actions = response.actions();
    switch (kind_) {
    case KindId::Edit:
    case KindId::ExistingPresets:
        return false;
    case KindId::MoreClicks:
        return is_more_clicks(actions);
    case KindId::LaunchURL:
        return single_code(actions, dr::ACT_LAUNCH_URL);
    case KindId::LaunchFile:
        return single_code(actions, dr::ACT_LAUNCH_FILE);
    case KindId::PasteText:
        return single_code(actions, dr::ACT_PASTE_TEXT);
    case KindId::Text:
        if (actions.empty())
            return false;
        for (const dr::act_item& item : actions)
            if (item.act != dr::ACT_KEYSTROKE)
                return false;
        return true;
    case KindId::PopUpMenu:
        return actions.size() == 1 && is_menu_pointer_record(actions[0]);
    default:
        return matches_exactly(actions, describe(kind_));
    }
}

bool TDResponseKind::isResponseType(const TDResponse& response) const {
    return recognises(response);
}

// Ranks where the kind goes in a pop-up. Most kinds have a fixed group. DoNothing, PopUpMenu,
// ExistingPresets, Separator and Edit depend on whether the pop-up edits a menu entry (button 255)
// or belongs to a preset button. On a menu-entry pop-up, for example, Separator gets 100 while
// DoNothing gets 0.
int TDResponseKind::menuGroup(const TDDeviceResponse& popup) const {
    const uint8_t button = popup.buttonID();
    const bool entry = button == kMenuEntryButton;
    switch (kind_) {
    case KindId::Click:
    case KindId::RightClick:
    case KindId::Double:
    case KindId::Drag:
    case KindId::MoreClicks:
        return 10;
    case KindId::LaunchURL:
    case KindId::LaunchFile:
    case KindId::PasteText:
    case KindId::Text:
    case KindId::HomePage:
        return 15;
    case KindId::ScrollUp:
    case KindId::ScrollDown:
    case KindId::MouseScroll:
    case KindId::ToggleHorzScroll:
        return 25;
    case KindId::AppMenu:
        return 30;
    case KindId::DoNothing:
        return entry ? 0 : 30;
    case KindId::PopUpMenu:
        return entry || dr::is_preset_button(button) ? 0 : 30;
    case KindId::ExistingPresets:
        return dr::is_preset_button(button) ? 5 : 0;
    case KindId::Separator:
        return entry ? 100 : 0;
    case KindId::Edit:
        return dr::is_preset_button(button) ? 100 : 0;
    }
    // Reached only for a value outside the enumerators, since every KindId returns above.
    return 0;
}

// ExistingPresets lists the presets behind the button's index-0 response. A plain response gives
// one entry, tagged 1. A menu pointer gives entries 1 to count, tagged with their index, plus a
// separator after the first. A failed load stops the listing, but entries already appended stay in
// the menu. Every other kind appends one entry, in a named submenu when the row gives one.
bool TDResponseKind::appendItemsToMenu(TDDeviceResponse& popup) {
    if (pane() == nullptr)
        return false;
    const KindDescription& description = describe(kind_);
    if (kind_ == KindId::ExistingPresets) {
        const uint8_t button = popup.buttonID();
        const uint8_t modifiers = popup.buttonModifiers();
        auto list = loadResponseForButtonID(environment(), button, modifiers, 0);
        if (!list)
            return false;
        if (!list->isMenuPointer()) {
            appendItemToMenu(popup, list->label(), description.handler, 1);
            return true;
        }
        const int count = list->menuItemCount();
        for (int k = 1; k <= count; ++k) {
            auto preset = loadResponseForButtonID(environment(), button, modifiers, static_cast<uint16_t>(k));
            if (!preset)
                return false;
            appendItemToMenu(popup, preset->label(), description.handler, k);
            if (k == 1)
                appendSeparatorToMenu(popup);
        }
        return true;
    }
    // Home page is offered only on the first preset button. Elsewhere it returns true without
    // appending anything.
    if (kind_ == KindId::HomePage && popup.buttonID() != dr::kFirstPresetButton)
        return true;
    const std::string name = entry_name();
    if (description.submenu_key != nullptr)
        appendItemToMenu(popup, pane()->loadTDString(description.submenu_key), name, description.handler, 0);
    else
        appendItemToMenu(popup, name, description.handler, 0);
    if (kind_ == KindId::Edit)
        updateEditItemEnable(popup);
    return true;
}

// Edit never marks the pop-up; it only refreshes whether its entry is enabled. ExistingPresets
// marks its tag-1 entry and titles the pop-up whenever the button is a preset button, without
// testing the response. Other kinds pass their name, handler and label to the base marking.
bool TDResponseKind::checkAndLabelMenu(TDDeviceResponse& popup, const TDResponse& response) {
    if (pane() == nullptr)
        return false;
    const KindDescription& description = describe(kind_);
    switch (kind_) {
    case KindId::Edit:
        updateEditItemEnable(popup);
        return false;
    case KindId::ExistingPresets:
        if (!dr::is_preset_button(popup.buttonID()))
            return false;
        (void)checkItemInMenu(popup, {}, description.handler, 1);
        popup.setResponseTitle(response.label());
        return true;
    default:
        break;
    }
    if (description.refuses_while_marked && isMoreClicks())
        return false;
    const std::string name = entry_name();
    const std::string label = description.label == Label::EntryName ? name : response.label();
    return TDResponse::checkAndLabelMenu(popup, response, name, description.handler, 0, label, subview_);
}

// The fresh object shares the prototype's sheets and subview, so a menu entry edited through it
// opens the same sheets.
TDResponse::Pointer TDResponseKind::makeFresh() const {
    auto fresh = std::make_shared<TDResponseKind>(environment(), kind_);
    fresh->sheet_ = sheet_;
    fresh->url_sheet_ = url_sheet_;
    fresh->subview_ = subview_;
    return fresh;
}

// Targets the pop-up's button at menu index 0. The store's result is dropped; onMenuItem reloads
// the pop-up afterwards, so the pop-up shows whatever the driver now holds.
void TDResponseKind::store_for(TDDeviceResponse& popup) {
    (void)buildResponse();
    setButtonID(popup.buttonID());
    setButtonModifiers(popup.buttonModifiers());
    setButtonMenuIndex(0);
    (void)storeNewAction();
}

// The same steps as store_for for a caller-given button, but the store's result is returned. For a
// non-simple kind, buildResponse leaves the current actions, and those are stored as they are.
bool TDResponseKind::setToggleHorzScrollResponseForButton(uint8_t button, uint8_t modifiers) {
    (void)buildResponse();
    setButtonID(button);
    setButtonModifiers(modifiers);
    setButtonMenuIndex(0);
    return storeNewAction();
}

// Does nothing unless the item belongs to a pop-up. For a menu-entry pop-up, the
// handleSimple/handleSubview steps take over before any store. Click skips the last-click test
// because it leaves the button clicking. The sheet kinds always take the test.
void TDResponseKind::onMenuItem(ui::MenuItem& item) {
    TDDeviceResponse* popup = popupOfMenuItem(item);
    if (popup == nullptr)
        return;
    switch (describe(kind_).handling) {
    case Handling::Preset:
        onPreset(item);
        return;
    case Handling::Edit:
        onEdit(item);
        return;
    case Handling::Simple:
    case Handling::SimpleAlwaysStore:
        if (handleSimplePopupResponse(*popup))
            return;
        if (describe(kind_).handling == Handling::Simple && isOnlyClick(*popup))
            return;
        store_for(*popup);
        popup->onReload();
        return;
    case Handling::Sheet:
    case Handling::SheetNoSubview:
        if (describe(kind_).handling == Handling::Sheet && handleSubviewPopupResponse(*popup, subview_))
            return;
        if (isOnlyClick(*popup))
            return;
        if (!sheet_)
            return;
        // These three kinds share their sheet with editing (see onEdit), so choosing their entry
        // puts the sheet back into creating a new response.
        if (kind_ == KindId::LaunchURL || kind_ == KindId::LaunchFile || kind_ == KindId::PasteText)
            sheet_->setEdit(false);
        sheet_->setResponse(popup);
        sheet_->runResponseSheet();
        return;
    }
}

// Enables Edit only when the button's index-0 response is a single launch-file or launch-URL
// record, the two cases onEdit can open. A failed load disables it.
void TDResponseKind::updateEditItemEnable(TDDeviceResponse& popup) {
    ui::MenuItem* item = findItemInMenu(popup.menu(), {}, handlerName(), 0);
    if (item == nullptr)
        return;
    auto current = loadActionForButtonID(environment(), popup.buttonID(), popup.buttonModifiers(), 0);
    item->set_enabled(current && (single_code(current->actions(), dr::ACT_LAUNCH_FILE) ||
                                  single_code(current->actions(), dr::ACT_LAUNCH_URL)));
}

// Tag 1 is the current preset, so lower tags do nothing. Normally the chosen preset rotates to the
// front: with chosen 3, entry 2 moves to 3, entry 1 moves to 2, and the copy of entry 3 loaded
// beforehand is stored at 1. A failed load skips that slot.
void TDResponseKind::onPreset(ui::MenuItem& item) {
    TDDeviceResponse* popup = popupOfMenuItem(item);
    const int64_t chosen = item.tag();
    if (popup == nullptr || chosen < 2)
        return;
    const uint8_t button = popup->buttonID();
    const uint8_t modifiers = popup->buttonModifiers();
    auto pointer = loadResponseForButtonID(environment(), button, modifiers, 0);
    if (!pointer || !pointer->isMenuPointer() || pointer->menuItemCount() < chosen)
        return;
    auto preset = loadResponseForButtonID(environment(), button, modifiers, static_cast<uint16_t>(chosen));
    if (!preset)
        return;
    const KeyState* keys = environment().keys;
    // With Command, Control and Option all held, the entries are not shifted. Instead, the low
    // byte of the pointer record's ch12 is set to 1, keeping its high byte, and the pointer list
    // is stored again before the preset is stored at 1.
    if (keys != nullptr && keys->is_down(kKeyCommand) && keys->is_down(kKeyControl) &&
        keys->is_down(kKeyOption)) {
        dr::act_item record = pointer->actions().front();
        record.ch12 = static_cast<uint16_t>((record.ch12 & 0xFF00) | 1);
        (void)pointer->setActionItem(record, 0);
        (void)pointer->storeActionList();
    } else {
        for (int64_t k = chosen; k >= 2; --k) {
            auto older =
                loadResponseForButtonID(environment(), button, modifiers, static_cast<uint16_t>(k - 1));
            if (!older)
                continue;
            older->setButtonMenuIndex(static_cast<uint16_t>(k));
            (void)older->storeActionList();
        }
    }
    preset->setButtonMenuIndex(1);
    (void)preset->storeActionList();
    popup->onReload();
}

// Opens the file sheet for a single launch-file record, or the URL sheet for a single launch-URL
// record, in edit mode. Any other response, a failed load or a refused change does nothing.
void TDResponseKind::onEdit(ui::MenuItem& item) {
    TDDeviceResponse* popup = popupOfMenuItem(item);
    if (popup == nullptr || isOnlyClick(*popup))
        return;
    auto current = loadActionForButtonID(environment(), popup->buttonID(), popup->buttonModifiers(), 0);
    if (!current)
        return;
    std::shared_ptr<TDResponseSheet> sheet;
    if (single_code(current->actions(), dr::ACT_LAUNCH_FILE))
        sheet = sheet_;
    else if (single_code(current->actions(), dr::ACT_LAUNCH_URL))
        sheet = url_sheet_;
    if (!sheet)
        return;
    sheet->setEdit(true);
    sheet->setResponse(popup);
    sheet->runResponseSheet();
}

// The same test the Click prototype uses, available without looking a prototype up.
bool is_plain_click(const TDResponse& response) {
    return matches_exactly(response.actions(), describe(KindId::Click));
}

// One prototype per table row, in row order. This order decides which kind
// identifyAndCheckResponseMenu tries first.
std::vector<TDResponse::Pointer> make_response_kinds(const ResponseEnvironment& environment) {
    std::vector<TDResponse::Pointer> kinds;
    for (const KindDescription& description : descriptions())
        kinds.push_back(std::make_shared<TDResponseKind>(environment, description.id));
    return kinds;
}

// Returns the first prototype of `kind`. Entries of other classes are skipped by the cast. The
// pointer stays valid only as long as the vector's shared pointers hold it, and null means no such
// prototype exists.
TDResponseKind* find_kind(const std::vector<TDResponse::Pointer>& kinds, KindId kind) {
    for (const TDResponse::Pointer& prototype : kinds)
        if (auto* typed = dynamic_cast<TDResponseKind*>(prototype.get()); typed && typed->kind() == kind)
            return typed;
    return nullptr;
}

} // namespace corvane::mouse_pane
