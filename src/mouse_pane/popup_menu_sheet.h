// The pop-up-menu sheet (`TDPopUpMenuSheet`): edits a button's whole pop-up menu, 1 to 20 entries, each a
// response of its own, and the menu's label. A list shows the entries; the kind pop-up under it
// (button 255) sets the selected entry's kind, and the entry's subview (its kind's pop-up subview) edits
// it. Entries are edited in memory; OK stores the whole menu in one set-responses request.
//
// Switching entries, adding one and OK first synchronise the shown subview, and refuse while it is not
// valid. A button that is not a pop-up menu yet starts with one entry, a click.
//
// View file "PopUpMenuSheet.layout": outlets "okButton", "addButton", "removeButton", "label",
// "subviewHolder", "browser" (a one-column table) and "menuItemResponseMenu" (a pop-up button of class
// TDDeviceResponse); "stepUpButton", "stepDownButton" and the help button are optional. Actions "onOK:",
// "onCancel:", "onHelp:", "onAdd:", "onRemove:", "onStepUp:", "onStepDown:".
//
// Ownership: the sheet holds the menu response from `runResponseSheet` to the end of the run, and the
// device pop-up weakly. The kinds' pop-up subviews sit in its holder. Single-threaded.
#pragma once

#include "mouse_pane/device_response.h"
#include "mouse_pane/response_kinds.h"
#include "mouse_pane/response_subview.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "sheets/sheet.h"

#include <cstdint>
#include <memory>

namespace corvane::mouse_pane {

struct ResponseSheetContext;

inline constexpr int kMaxPopUpMenuEntries = 20;
inline constexpr uint32_t kNoSubviewMenuItem = 65535;

class TDPopUpMenuSheet final : public sheets::ComCorvaneTDSheet,
                               public TDResponseSheet,
                               public MenuEntrySheet {
public:
    TDPopUpMenuSheet(sheets::SheetHost& host, const ResponseEnvironment& environment);
    [[nodiscard]] std::string_view class_name() const override { return "TDPopUpMenuSheet"; }

    // Loads the sheet from the pane bundle; its kind pop-up reaches the driver through `environment`.
    static base::Result<std::shared_ptr<TDPopUpMenuSheet>> create(const ResponseSheetContext& context);

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;
    void awake_from_nib() override;
    // Puts every kind's pop-up subview into the holder, hidden, and builds the kind pop-up's menu.
    void initSubviews();

    // TDResponseSheet
    void setResponse(TDDeviceResponse* popup) override;
    void runResponseSheet() override;
    void setEdit(bool) override {}

    // MenuEntrySheet: the selected entry.
    [[nodiscard]] TDResponse::Pointer activeResponse() const override;
    void setActiveResponse(TDResponse::Pointer response) override;
    void displaySubview(const ui::ViewPointer& subview) override;

    void onOK();
    void onCancel();
    void onHelp();
    void onAdd();
    void onRemove();
    void onStepUp();
    void onStepDown();
    // A row of the list was chosen.
    void onBrowser(int64_t row);
    void onLabelChange();
    void finish_sheet() override;

    [[nodiscard]] std::string generateLabel() const;
    void clearLabelIfDefault();
    void updateLabel();
    void updateControls();

    [[nodiscard]] const TDResponse::Pointer& menuResponse() const { return menu_response_; }
    [[nodiscard]] uint32_t selectedMenuItem() const { return selected_menu_item_; }
    [[nodiscard]] TDSubview* currentSubview() const { return current_subview_.get(); }
    [[nodiscard]] const std::shared_ptr<TDDeviceResponse>& menuItemResponseMenu() const {
        return kind_popup_;
    }
    [[nodiscard]] const std::shared_ptr<ui::TableView>& browser() const { return browser_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& okButton() const { return ok_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& addButton() const { return add_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& removeButton() const { return remove_; }
    [[nodiscard]] const std::shared_ptr<ui::TextField>& labelField() const { return label_; }

private:
    class EntryList;
    [[nodiscard]] int entry_count() const;
    [[nodiscard]] bool subview_blocks() const;
    [[nodiscard]] TDResponse::Pointer new_click() const;
    void reload_popup();
    void focus(ui::View* view);

    const ResponseEnvironment& environment_;
    std::shared_ptr<ui::Button> ok_;
    std::shared_ptr<ui::Button> add_;
    std::shared_ptr<ui::Button> remove_;
    std::shared_ptr<ui::TextField> label_;
    std::shared_ptr<ui::View> holder_;
    std::shared_ptr<ui::TableView> browser_;
    std::shared_ptr<TDDeviceResponse> kind_popup_;
    std::shared_ptr<TDSubview> current_subview_;
    std::weak_ptr<ui::View> response_menu_;
    TDResponse::Pointer menu_response_;
    uint32_t selected_menu_item_ = 0;
    uint32_t subview_menu_item_ = kNoSubviewMenuItem;
    std::shared_ptr<EntryList> entries_;
};

} // namespace corvane::mouse_pane
