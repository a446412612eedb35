// A response sheet around one subview (`TDSubviewSheet`): it edits what a button does now, for the
// keystrokes and paste-text kinds (and any kind whose sheet is only its subview).
//
// Running: `setResponse` keeps the button's pop-up; `runResponseSheet` loads what the button does at menu
// index 0, fills the subview and shows the sheet (nothing when the load fails). OK is enabled exactly
// while the subview's response is valid. OK synchronises the subview and stores the response as the
// button's new action (in edit mode, a preset reached through a direct-launch button's preset pointer is
// replaced in place); then the pop-up reloads and the sheet answers 1. Cancel reloads the pop-up and
// answers 0. Nothing reaches the driver before OK. Finishing hides the subview and drops the response
// and the pop-up.
//
// The view file has the outlets "ok" (button) and "subview" (a placeholder the subview takes the place
// of), optionally "helpButton", and the actions "onOK:", "onCancel:", "onHelp:".
//
// Ownership: the sheet owns its subview; the pop-up must outlive a run. Single-threaded.
#pragma once

#include "mouse_pane/response_kinds.h"
#include "mouse_pane/subview.h"
#include "sheets/sheet.h"

#include <memory>
#include <string_view>

namespace corvane::mouse_pane {

struct SubviewSheetKind {
    const char* class_name;
    // The strings-table key of the help anchor.
    const char* help_anchor_key;
    // Launch file, launch URL and paste text can edit a preset in place.
    bool has_edit_mode;
};

inline constexpr SubviewSheetKind kTextSheetKind = {"ComCorvaneTDTextSheet", "keyHelpTextSheetAnchor", false};
inline constexpr SubviewSheetKind kPasteTextSheetKind = {"ComCorvaneTDPasteTextSheet",
                                                         "keyHelpPasteTextSheetAnchor", true};

class TDSubviewSheet : public sheets::ComCorvaneTDSheet, public TDResponseSheet, public SubviewSheet {
public:
    TDSubviewSheet(sheets::SheetHost& host, std::shared_ptr<TDSubview> subview,
                   const ResponseEnvironment& environment, SubviewSheetKind kind);
    ~TDSubviewSheet() override;

    [[nodiscard]] std::string_view class_name() const override { return kind_.class_name; }

    base::Status connect_outlets(const ui::Layout& layout) override;
    void add_actions(ui::ActionTable& actions) override;
    void awake_from_nib() override;
    void finish_sheet() override;

    void setResponse(TDDeviceResponse* popup) override { response_menu_ = popup; }
    void runResponseSheet() override;
    void setEdit(bool edit) override { is_edit_sheet_ = kind_.has_edit_mode && edit; }
    [[nodiscard]] TDResponse::Pointer activeResponse() const override { return current_response_; }
    void setActiveResponse(TDResponse::Pointer response) override;

    void onOK();
    void onCancel();
    void onHelp();

    [[nodiscard]] const std::shared_ptr<TDSubview>& subview() const { return subview_; }
    [[nodiscard]] const std::shared_ptr<ui::Button>& okButton() const { return ok_; }
    [[nodiscard]] bool isEditSheet() const { return is_edit_sheet_; }

private:
    void reload_popup();

    const ResponseEnvironment& environment_;
    SubviewSheetKind kind_;
    std::shared_ptr<ui::Button> ok_;
    std::shared_ptr<TDSubview> subview_;
    TDDeviceResponse* response_menu_ = nullptr;
    TDResponse::Pointer current_response_;
    bool is_edit_sheet_ = false;
};

// Loads the sheet's view file from the bundle around `subview`.
base::Result<std::shared_ptr<TDSubviewSheet>>
load_subview_sheet(sheets::SheetHost& host, const cf::Bundle& bundle, std::string_view layout_name,
                   std::shared_ptr<TDSubview> subview, const ResponseEnvironment& environment,
                   SubviewSheetKind kind);

} // namespace corvane::mouse_pane
