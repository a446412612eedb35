// The response sheets of the kinds that need more than a menu choice (more clicks, launch URL, launch
// file, ...): a sheet edits what one button does now through its kind's subview, and only its OK button
// stores anything. `TDResponseSheetBase` is the pattern they share:
//
//   setResponse(popup)   the button's pop-up the sheet works for
//   runResponseSheet     loads what the button does now (menu index 0; nothing happens when that fails),
//                        fills and shows the subview (its preferred first responder gets the focus) and
//                        shows the sheet; finishing hides the subview
//   OK                   synchronises the subview, stores (a preset reached through its pointer, in edit
//                        mode, is replaced in place; anything else is a new action) and reloads the pop-up
//   Cancel               only reloads the pop-up
//
// OK is enabled exactly while the subview's content is valid. A sheet is made from its view file
// ("<Kind>Sheet.layout": outlets "okButton" and "subviewHolder", the help button optional; actions
// "onOK:", "onCancel:", "onHelp:"); its subview is put into the holder.
//
// Ownership: the sheet owns its subview; it holds the pop-up weakly and the response being edited from
// `runResponseSheet` to the end of the run. Single-threaded; callbacks come from its controls.
#pragma once

#include "mouse_pane/device_response.h"
#include "mouse_pane/response_kinds.h"
#include "mouse_pane/response_subview.h"
#include "sheets/sheet.h"

#include <memory>
#include <string>

namespace corvane::mouse_pane {

// Whether a sheet can edit a preset in place.
enum class EditMode { None, Supported };

class TDResponseSheetBase : public sheets::ComCorvaneTDSheet, public TDResponseSheet, public MenuEntrySheet {
public:
    TDResponseSheetBase(sheets::SheetHost& host, std::string help_anchor_key, EditMode edit_mode);

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;

    // Puts the subview into the holder (at its origin) and makes this sheet the one it edits for.
    void setSubview(std::shared_ptr<TDSubview> subview);
    [[nodiscard]] const std::shared_ptr<TDSubview>& subview() const { return subview_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& okButton() const { return ok_; }
    [[nodiscard]] bool isEditSheet() const { return is_edit_sheet_; }

    // TDResponseSheet
    void setResponse(TDDeviceResponse* popup) override;
    void runResponseSheet() override;
    // Ignored by a sheet without edit mode.
    void setEdit(bool edit) override;

    // MenuEntrySheet: the response being edited.
    [[nodiscard]] TDResponse::Pointer activeResponse() const override { return current_; }
    void setActiveResponse(TDResponse::Pointer response) override;
    void displaySubview(const ui::ViewPointer&) override {}

    virtual void onOK();
    virtual void onCancel();
    void onHelp();
    void finish_sheet() override;

protected:
    [[nodiscard]] TDDeviceResponse* popup() const;
    void enableOK();

private:
    void reload_popup();

    std::string help_anchor_key_;
    EditMode edit_mode_;
    std::shared_ptr<ui::Button> ok_;
    std::shared_ptr<ui::View> holder_;
    std::shared_ptr<TDSubview> subview_;
    std::weak_ptr<ui::View> response_menu_;
    TDResponse::Pointer current_;
    bool is_edit_sheet_ = false;
};

} // namespace corvane::mouse_pane
