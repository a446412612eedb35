// The pane's editable copy of what one button does for one modifier combination and one menu entry
// (`TDResponse`): its actions, the dataspaces they name, the label, shortcut and flags, and, for a menu,
// its entries (each a response of its own). A response loads itself from the driver and stores itself
// back through the pane's driver wrappers, and reads and writes the response-block form.
//
// Dataspace identifiers come in two numbering spaces: while a response holds its actions, their
// identifiers are keys of its own `dataspaces`; in the driver they are the driver's. Loading and
// storing translate one into the other.
//
// Results: every load or store answers false on the first request that fails; a failed load leaves the
// response empty; a failed store leaves in the driver what was already written, except the dataspaces a
// refused action list would have named, which are released again. A response block that is short,
// inconsistent, names a dataspace it does not carry or is followed by extra bytes is refused whole and
// leaves the response empty.
//
// The same class is the base of the response kinds (click, launch URL, ...): one prototype of each kind,
// in the pane's list, builds its entries into a button's response pop-up, recognises the kind of a loaded
// response and marks the pop-up with it, and stores its own actions when its entry is chosen. The base
// answers "not shown, never recognises" for every kind operation.
//
// Ownership: a response borrows its environment (driver wrappers, key state, pane), which must outlive
// it; it owns its actions, dataspaces and menu entries. Single-threaded; nothing calls back except a
// chosen menu item, which calls the kind that made it.
#pragma once

#include "driverapi/action_records.h"
#include "driverapi/transfer_block.h"
#include "mouse_pane/key_state.h"
#include "mouse_pane/pane_driver.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {
class Menu;
class MenuItem;
class View;
} // namespace corvane::ui

namespace corvane::mouse_pane {

class TDDeviceResponse;
class TDResponse;

// What the response kinds need of the pane object.
class ResponsePane {
public:
    virtual ~ResponsePane() = default;
    [[nodiscard]] virtual std::string loadTDString(std::string_view key) const = 0;
    // The prototypes of the response kinds, in list order.
    [[nodiscard]] virtual const std::vector<std::shared_ptr<TDResponse>>& responseList() const = 0;
    // Shows the pane's alert with an OK button only; false when the pane has no alert sheet.
    virtual bool runAlert(std::string_view message, std::string_view info, std::string_view ok) = 0;
};

// What responses reach the driver, the keyboard and the pane through. No driver: every load and store
// is false; no pane: the kinds offer, mark and do nothing.
struct ResponseEnvironment {
    PaneDriver* driver = nullptr;
    const KeyState* keys = nullptr;
    ResponsePane* pane = nullptr;
};

inline constexpr uint32_t kNotFoundIndex = 0x7FFFFFFF;
// A menu-editing pop-up's button (not a real button).
inline constexpr uint8_t kMenuEntryButton = 255;

class TDResponse {
public:
    using Pointer = std::shared_ptr<TDResponse>;

    explicit TDResponse(const ResponseEnvironment& environment, uint8_t button = 0, uint8_t modifiers = 0,
                        uint16_t menu_index = 0);
    virtual ~TDResponse() = default;
    TDResponse(const TDResponse&) = delete;
    TDResponse& operator=(const TDResponse&) = delete;

    // ---- Class operations ----
    static Pointer responseForButtonID(const ResponseEnvironment& environment, uint8_t button,
                                       uint8_t modifiers, uint16_t menu_index);
    // After loadActionList / loadAction; null when that failed.
    static Pointer loadResponseForButtonID(const ResponseEnvironment& environment, uint8_t button,
                                           uint8_t modifiers, uint16_t menu_index);
    static Pointer loadActionForButtonID(const ResponseEnvironment& environment, uint8_t button,
                                         uint8_t modifiers, uint16_t menu_index);
    // The driver's list now, its link words running from record to record (the last 0). `n_items` is -1
    // when the list could not be read, else its length; nothing comes back for an empty list.
    static std::optional<std::vector<driverapi::act_item>>
    fetchActionList(const ResponseEnvironment& environment, uint8_t button, uint8_t modifiers,
                    uint16_t menu_index, int* n_items);

    // ---- Identity ----
    [[nodiscard]] uint8_t buttonID() const { return button_id_; }
    void setButtonID(uint8_t button) { button_id_ = button; }
    [[nodiscard]] uint8_t buttonModifiers() const { return button_modifiers_; }
    void setButtonModifiers(uint8_t modifiers) { button_modifiers_ = modifiers; }
    [[nodiscard]] uint16_t buttonMenuIndex() const { return button_menu_index_; }
    void setButtonMenuIndex(uint16_t menu_index) { button_menu_index_ = menu_index; }
    [[nodiscard]] uint32_t order() const { return order_; }
    void setOrder(uint32_t order) { order_ = order; }
    [[nodiscard]] bool isFirstPreset() const { return is_first_preset_; }
    [[nodiscard]] bool isMoreClicks() const { return is_more_clicks_; }
    void setIsMoreClicks(bool mark) { is_more_clicks_ = mark; }
    [[nodiscard]] int16_t nextDataspaceID() const { return next_dataspace_id_; }

    // ---- Label, shortcut, flags ----
    // The label in UTF-8 (the driver holds it in the system's 8-bit encoding).
    [[nodiscard]] std::string label() const;
    // Keeps at most 31 bytes; characters the 8-bit encoding lacks become "?". Empty empties the name.
    void setLabel(std::string_view utf8);
    [[nodiscard]] uint8_t shortcutID() const { return info_.short_cut; }
    void setShortcutID(uint8_t shortcut) { info_.short_cut = shortcut; }
    [[nodiscard]] uint16_t actionFlags() const { return info_.flags; }
    void setActionFlags(uint16_t flags) { info_.flags = flags; }
    [[nodiscard]] const driverapi::action_list_info& actionListInfo() const { return info_; }

    // ---- Actions ----
    [[nodiscard]] int actionCount() const { return static_cast<int>(actions_.size()); }
    // New records are zero.
    void setActionCount(int count);
    bool actionItem(driverapi::act_item& out, int index) const;
    bool setActionItem(const driverapi::act_item& item, int index);
    void appendActionItem(const driverapi::act_item& item);
    [[nodiscard]] const std::vector<driverapi::act_item>& actions() const { return actions_; }
    void emptyActionList();

    // ---- Dataspaces ----
    // The identifier a record names, or -1 (also for an action without a dataspace).
    static int getActionDataspaceID(const driverapi::act_item& item);
    int addDataspace(std::vector<uint8_t> data);
    [[nodiscard]] const std::vector<uint8_t>* dataspaceWithID(int id) const;
    void removeDataspaceWithID(int id);
    std::optional<std::vector<uint8_t>> loadDataspace(int16_t driver_id);
    int storeDataspace(std::span<const uint8_t> data, bool is_global);
    bool loadDataspaceForAction(driverapi::act_item& item);
    bool storeDataspaceForAction(driverapi::act_item& item, bool is_global);
    void disposeResponseDataspaces(std::span<const driverapi::act_item> records);

    // ---- Driver transfer ----
    bool loadActionList();
    bool loadAction();
    bool storeActionList();
    bool storeNewAction();
    bool loadResponse();
    bool storeResponse();

    // `block` is the payload of one transfer block (what follows its length word, up to its checksum).
    bool setupResponseFromResponseBlock(std::span<const uint8_t> block, bool set_ident);
    // One complete transfer block; `used_length` gets its length even when it did not fit.
    bool buildResponseBlock(uint8_t* buffer, uint32_t max_length, uint32_t* used_length) const;
    // The blocks of a whole menu response, back to back, as the driver returns them.
    bool setupResponseFromResponseRun(std::span<const uint8_t> blocks);
    // This response and its entries, appended to a transfer under construction.
    bool buildResponseRun(driverapi::tdtransfer_block& builder) const;

    // ---- Menu entries ----
    [[nodiscard]] bool isMenuPointer() const;
    [[nodiscard]] int menuItemCount() const;
    [[nodiscard]] Pointer menuItemAtIndex(int index) const;
    [[nodiscard]] uint32_t indexOfMenuItem(const TDResponse* item) const;
    bool insertMenuItem(Pointer item, int index);
    bool deleteMenuItem(int index);
    bool swapMenuItemAtIndex(int first, int second);
    bool replaceMenuItemAtIndex(int index, Pointer item);
    void adjustMenus();
    [[nodiscard]] const std::vector<Pointer>& menuItems() const { return menu_items_; }

    // ---- Response pop-ups ----
    // Builds the pop-up's menu from the pane's kinds (by group, separators between groups), then marks it.
    static void initResponseMenu(TDDeviceResponse& popup);
    // Marks and labels the pop-up with the kind of what its button does now.
    static void checkResponseMenu(TDDeviceResponse& popup);
    // True when the change asked for on the pop-up is refused: its button is the last click button
    // (0 to 5, no modifiers) that still clicks. The refusal shows the pane's alert and reloads the pop-up.
    static bool isOnlyClick(TDDeviceResponse& popup);
    // The pop-up a chosen menu item belongs to, or null.
    static TDDeviceResponse* popupOfMenuItem(const ui::MenuItem& item);

    // Walks the kinds in order until one marks the pop-up with this (loaded) response.
    bool identifyAndCheckResponseMenu(TDDeviceResponse& popup);

    // Menu items made by a kind: this kind is their target; the pop-up is their represented object.
    ui::MenuItem* appendItemToMenu(TDDeviceResponse& popup, std::string name, std::string action,
                                   int64_t tag);
    ui::MenuItem* appendItemToMenu(TDDeviceResponse& popup, const std::string& submenu, std::string name,
                                   std::string action, int64_t tag);
    static void appendSeparatorToMenu(TDDeviceResponse& popup);
    // Null `name` or `action` (empty) and tag 0 match anything.
    [[nodiscard]] bool matchMenuItem(const ui::MenuItem* item, std::string_view name, std::string_view action,
                                     int64_t tag) const;
    [[nodiscard]] ui::MenuItem* findItemInMenu(const ui::Menu& menu, std::string_view name,
                                               std::string_view action, int64_t tag) const;
    bool checkItemInMenu(TDDeviceResponse& popup, std::string_view name, std::string_view action,
                         int64_t tag);
    bool checkAndLabelMenu(TDDeviceResponse& popup, const TDResponse& response, std::string_view name,
                           std::string_view action, int64_t tag, const std::string& label,
                           const ui::ViewPointer& subview);
    // For the pop-up of a menu entry being edited: a fresh object of this kind becomes the sheet's active
    // entry. False for a real button.
    bool handleSimplePopupResponse(TDDeviceResponse& popup);
    // For the pop-up of a menu entry being edited: the sheet shows `subview`. False for a real button.
    static bool handleSubviewPopupResponse(TDDeviceResponse& popup, const ui::ViewPointer& subview);

    // ---- What the kinds override ----
    [[nodiscard]] virtual bool isResponseType(const TDResponse& response) const;
    [[nodiscard]] virtual int menuGroup(const TDDeviceResponse& popup) const;
    virtual bool appendItemsToMenu(TDDeviceResponse& popup);
    virtual bool checkAndLabelMenu(TDDeviceResponse& popup, const TDResponse& response);
    [[nodiscard]] virtual ui::ViewPointer popupSubview() const;
    // A new object of this kind, its actions built; null for the base.
    [[nodiscard]] virtual Pointer makeFresh() const;
    // The kind's handler: its entry was chosen.
    virtual void onMenuItem(ui::MenuItem& item);

    [[nodiscard]] const ResponseEnvironment& environment() const { return environment_; }
    [[nodiscard]] ResponsePane* pane() const { return environment_.pane; }

private:
    [[nodiscard]] bool valid_menu_index(int index) const;
    bool store_with(uint16_t menu_index, uint16_t flags);

    const ResponseEnvironment& environment_;
    uint8_t button_id_ = 0;
    uint8_t button_modifiers_ = 0;
    uint16_t button_menu_index_ = 0;
    uint32_t order_ = 0;
    int16_t next_dataspace_id_ = 0;
    bool is_first_preset_ = false;
    std::vector<driverapi::act_item> actions_;
    std::map<int, std::vector<uint8_t>> dataspaces_;
    driverapi::action_list_info info_;
    std::vector<Pointer> menu_items_;
    bool is_more_clicks_ = false;
};

} // namespace corvane::mouse_pane
