// The menu machinery of response objects: building a response pop-up's menu from the pane's kinds,
// marking it with the kind of the button's current response, the menu-item helpers the kinds use, and
// the refusal to take the click away from the last button that clicks.
#include "mouse_pane/device_response.h"
#include "mouse_pane/response.h"
#include "mouse_pane/response_kinds.h"
#include "platform/ui/menu.h"

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

// An item a kind made: the kind is its target.
class ResponseMenuItem final : public ui::MenuItem {
public:
    // The item keeps a pointer to the kind that made it but does not own it; `matchMenuItem`
    // compares that pointer with `this`, so an action name matches only items the asking kind
    // made.
    ResponseMenuItem(std::string title, int64_t tag, const TDResponse* target)
        : ui::MenuItem(std::move(title), tag), target_(target) {}
    [[nodiscard]] const TDResponse* target() const { return target_; }

private:
    const TDResponse* target_;
};

// The action captures the kind by reference and passes the sender, when it is a menu item, to
// `onMenuItem`, so the kind must outlive the item. The pop-up stored as the represented object is
// what `popupOfMenuItem` gets back.
std::shared_ptr<ResponseMenuItem> make_item(TDResponse& kind, TDDeviceResponse& popup, std::string name,
                                            std::string action, int64_t tag) {
    auto item = std::make_shared<ResponseMenuItem>(std::move(name), tag, &kind);
    item->set_action(
        [&kind](ui::ActionSender& sender) {
            if (auto* chosen = ui::sender_as<ui::MenuItem>(sender))
                kind.onMenuItem(*chosen);
        },
        std::move(action));
    item->set_represented_object(&popup);
    return item;
}

// Turns every item off, submenus included, so that after `checkItemInMenu` at most one item in the
// whole menu is marked.
void clear_states(const ui::Menu& menu) {
    for (const ui::MenuItemPointer& item : menu.items()) {
        item->set_state(ui::ControlState::Off);
        if (item->submenu())
            clear_states(*item->submenu());
    }
}

// The unmodified buttons 0 through 5 inclusive are the ones `isOnlyClick` scans.
constexpr uint8_t kFirstClickButton = 0;
constexpr uint8_t kLastClickButton = 5;

} // namespace

// Null for any item whose represented object is not a `TDDeviceResponse` pointer.
TDDeviceResponse* TDResponse::popupOfMenuItem(const ui::MenuItem& item) {
    if (TDDeviceResponse* const* popup = item.represented_as<TDDeviceResponse*>())
        return *popup;
    return nullptr;
}

// Rebuilds the menu from scratch; without a pane it stays empty. Every order is reset to 0 first,
// so a kind in group 0 never gets a number and is never appended.
void TDResponse::initResponseMenu(TDDeviceResponse& popup) {
    popup.remove_all_items();
    ResponsePane* pane = popup.environment().pane;
    if (pane == nullptr)
        return;
    const auto& kinds = pane->responseList();
    for (const Pointer& kind : kinds)
        kind->setOrder(0);

    // Number the kinds group by group, smallest group first, list order within a group.
    constexpr int kNone = 65535;
    int last_group = 0;
    uint32_t next_order = 1;
    // Each pass picks the smallest group above the last one. Example with groups 0, 2, 1, 2: the
    // first pass picks 1 and numbers the third kind 1; the second pass picks 2 and numbers the
    // second and fourth kinds 2 and 3; the third pass finds nothing above 2 and stops. Groups at
    // or above 65535 are never picked.
    for (;;) {
        int group = kNone;
        for (const Pointer& kind : kinds) {
            const int g = kind->menuGroup(popup);
            if (g > last_group && g < group)
                group = g;
        }
        if (group == kNone)
            break;
        for (const Pointer& kind : kinds)
            if (kind->menuGroup(popup) == group)
                kind->setOrder(next_order++);
        last_group = group;
    }

    // Kinds are appended by their numbers. A separator goes between neighbours of different groups
    // and never before the first kind; each number scans the whole list.
    int previous_group = -1;
    for (uint32_t order = 1; order < next_order; ++order) {
        for (const Pointer& kind : kinds) {
            if (kind->order() != order)
                continue;
            const int group = kind->menuGroup(popup);
            if (previous_group != -1 && group != previous_group)
                appendSeparatorToMenu(popup);
            previous_group = group;
            (void)kind->appendItemsToMenu(popup);
        }
    }
    checkResponseMenu(popup);
}

void TDResponse::checkResponseMenu(TDDeviceResponse& popup) {
    // For the menu-entry button, the sheet's active response is identified instead of one loaded
    // from the driver; with no sheet or no active response, the menu stays unmarked.
    if (popup.buttonID() == kMenuEntryButton) {
        MenuEntrySheet* sheet = popup.menuEntrySheet();
        const Pointer active = sheet != nullptr ? sheet->activeResponse() : nullptr;
        if (!active)
            return;
        // The fifth item is "more clicks": a plain click's actions stay shown under it.
        const bool more_clicks = popup.index_of_selected_item() == 4;
        if (more_clicks)
            active->setIsMoreClicks(true);
        (void)active->identifyAndCheckResponseMenu(popup);
        active->setIsMoreClicks(false);
        return;
    }
    // Other buttons load their menu-index-0 action for their button and modifiers; if the load
    // fails, the menu stays unmarked.
    TDResponse current(popup.environment(), popup.buttonID(), popup.buttonModifiers(), 0);
    if (current.loadAction())
        (void)current.identifyAndCheckResponseMenu(popup);
}

// Kinds are asked in list order and the first that accepts wins, so list order decides between
// kinds whose rules overlap. The more-clicks flag is passed to each kind and cleared again when it
// declines.
bool TDResponse::identifyAndCheckResponseMenu(TDDeviceResponse& popup) {
    if (pane() == nullptr)
        return false;
    for (const Pointer& kind : pane()->responseList()) {
        if (isMoreClicks())
            kind->setIsMoreClicks(true);
        if (kind->checkAndLabelMenu(popup, *this))
            return true;
        kind->setIsMoreClicks(false);
    }
    return false;
}

// Returns a raw pointer to an item the menu now owns; it stays valid only while the item remains
// in the menu.
ui::MenuItem* TDResponse::appendItemToMenu(TDDeviceResponse& popup, std::string name, std::string action,
                                           int64_t tag) {
    auto item = make_item(*this, popup, std::move(name), std::move(action), tag);
    ui::MenuItem* raw = item.get();
    (void)popup.menu().add_item(std::move(item));
    return raw;
}

// Finds the holder item by the submenu's title, or adds one that carries the pop-up, then gives it
// a submenu that takes the pop-up's autoenable setting, so kinds using the same title share one
// submenu.
ui::MenuItem* TDResponse::appendItemToMenu(TDDeviceResponse& popup, const std::string& submenu,
                                           std::string name, std::string action, int64_t tag) {
    ui::MenuItem* holder = popup.menu().item_with_title(submenu);
    if (holder == nullptr) {
        auto made = std::make_shared<ui::MenuItem>(submenu);
        made->set_represented_object(&popup);
        holder = made.get();
        (void)popup.menu().add_item(std::move(made));
    }
    if (!holder->submenu()) {
        auto menu = std::make_shared<ui::Menu>(submenu);
        menu->set_autoenables_items(popup.menu().autoenables_items());
        holder->set_submenu(std::move(menu));
    }
    auto item = make_item(*this, popup, std::move(name), std::move(action), tag);
    ui::MenuItem* raw = item.get();
    (void)holder->submenu()->add_item(std::move(item));
    return raw;
}

void TDResponse::appendSeparatorToMenu(TDDeviceResponse& popup) {
    popup.menu().add_separator();
}

// An empty name, an empty action or a zero tag matches anything. Example: ("", "onClick:", 0)
// matches any item this object made with that action, whatever its title or tag.
bool TDResponse::matchMenuItem(const ui::MenuItem* item, std::string_view name, std::string_view action,
                               int64_t tag) const {
    if (item == nullptr)
        return false;
    if (!name.empty() && item->title() != name)
        return false;
    if (!action.empty()) {
        const auto* made = dynamic_cast<const ResponseMenuItem*>(item);
        if (made == nullptr || made->target() != this || item->action().name != action)
            return false;
    }
    return tag == 0 || item->tag() == tag;
}

// Searches depth first and returns the first match in menu order; each submenu is searched right
// after its holder item.
ui::MenuItem* TDResponse::findItemInMenu(const ui::Menu& menu, std::string_view name, std::string_view action,
                                         int64_t tag) const {
    for (const ui::MenuItemPointer& item : menu.items()) {
        if (matchMenuItem(item.get(), name, action, tag))
            return item.get();
        if (item->submenu())
            if (ui::MenuItem* found = findItemInMenu(*item->submenu(), name, action, tag))
                return found;
    }
    return nullptr;
}

bool TDResponse::checkItemInMenu(TDDeviceResponse& popup, std::string_view name, std::string_view action,
                                 int64_t tag) {
    // Deselecting and clearing every mark first means a failed search leaves the menu unselected
    // and unmarked.
    popup.select_item_at(-1);
    clear_states(popup.menu());
    ui::MenuItem* item = findItemInMenu(popup.menu(), name, action, tag);
    if (item == nullptr)
        return false;
    // An item of a submenu is marked; the pop-up selects only its own items.
    if (item->menu() == &popup.menu())
        popup.select_item(item);
    item->set_state(ui::ControlState::On);
    return true;
}

bool TDResponse::checkAndLabelMenu(TDDeviceResponse& popup, const TDResponse& response, std::string_view name,
                                   std::string_view action, int64_t tag, const std::string& label,
                                   const ui::ViewPointer& subview) {
    // A kind in group 0 never claims a response. Once a kind claims it, the label and the subview
    // are applied even when no item matched.
    if (menuGroup(popup) == 0 || !isResponseType(response))
        return false;
    (void)checkItemInMenu(popup, name, action, tag);
    popup.setResponseTitle(label);
    if (popup.buttonID() == kMenuEntryButton && popup.menuEntrySheet() != nullptr)
        popup.menuEntrySheet()->displaySubview(subview);
    return true;
}

// Only the menu-entry button, with a sheet: its subview is hidden and a fresh response of this
// kind becomes the active one. Returns false for ordinary buttons.
bool TDResponse::handleSimplePopupResponse(TDDeviceResponse& popup) {
    if (popup.buttonID() < kMenuEntryButton || popup.menuEntrySheet() == nullptr)
        return false;
    popup.menuEntrySheet()->displaySubview(nullptr);
    popup.menuEntrySheet()->setActiveResponse(makeFresh());
    return true;
}

bool TDResponse::handleSubviewPopupResponse(TDDeviceResponse& popup, const ui::ViewPointer& subview) {
    if (popup.buttonID() < kMenuEntryButton || popup.menuEntrySheet() == nullptr)
        return false;
    popup.menuEntrySheet()->displaySubview(subview);
    return true;
}

// Returns true only when the button is one of 0 to 5, has no modifiers, plain-clicks now, and no
// other of those buttons plain-clicks. Example: button 2 clicks and buttons 0, 1 and 3 to 5 do
// not, so the alert shows and the reload puts back the stored click.
bool TDResponse::isOnlyClick(TDDeviceResponse& popup) {
    const uint8_t button = popup.buttonID();
    if (button > kLastClickButton || popup.buttonModifiers() != 0)
        return false;
    const ResponseEnvironment& environment = popup.environment();
    const auto clicks = [&environment](uint8_t id) {
        auto current = loadActionForButtonID(environment, id, 0, 0);
        return current && is_plain_click(*current);
    };
    if (!clicks(button))
        return false;
    for (uint8_t other = kFirstClickButton; other <= kLastClickButton; ++other)
        if (other != button && clicks(other))
            return false;

    if (ResponsePane* pane = environment.pane)
        (void)pane->runAlert(pane->loadTDString("keyIsOnlyClickMessage"),
                             pane->loadTDString("keyIsOnlyClickInfo"),
                             pane->loadTDString("keyIsOnlyClickOK"));
    popup.onReload();
    return true;
}

// ---- What the kinds override ----

bool TDResponse::isResponseType(const TDResponse&) const {
    return false;
}

// The default group 0 keeps a response off the menu and makes `checkAndLabelMenu` refuse it.
int TDResponse::menuGroup(const TDDeviceResponse&) const {
    return 0;
}

bool TDResponse::appendItemsToMenu(TDDeviceResponse&) {
    return true;
}

bool TDResponse::checkAndLabelMenu(TDDeviceResponse&, const TDResponse&) {
    return false;
}

ui::ViewPointer TDResponse::popupSubview() const {
    return nullptr;
}

// The base makes no fresh copy, so `handleSimplePopupResponse` on a plain response sets a null
// active response.
TDResponse::Pointer TDResponse::makeFresh() const {
    return nullptr;
}

void TDResponse::onMenuItem(ui::MenuItem&) {}

} // namespace corvane::mouse_pane
