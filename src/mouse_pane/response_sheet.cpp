/*
 * Implements the sheet shared by the sheet-backed kinds: it links to a button's pop-up, loads what
 * that button does now into its subview, and on OK writes the subview's content to the driver and
 * reloads the pop-up. `setResponse` must come before `runResponseSheet`, which shows nothing
 * without a live pop-up, a subview and a response it can load. The edited response lives in
 * `current_` from a run until `finish_sheet`, which also drops the pop-up link, so each run starts
 * again from what the driver holds.
 */
#include "mouse_pane/response_sheet.h"

namespace corvane::mouse_pane {

TDResponseSheetBase::TDResponseSheetBase(sheets::SheetHost& host, std::string help_anchor_key,
                                         EditMode edit_mode)
    : sheets::ComCorvaneTDSheet(host), help_anchor_key_(std::move(help_anchor_key)), edit_mode_(edit_mode) {}

base::Status TDResponseSheetBase::connect_outlets(const ui::Layout& layout) {
    // The base class's outlets are connected first. Both lookups run before either result is
    // checked, so when both fail the "okButton" error is the one returned.
    CORVANE_TRY(sheets::ComCorvaneTDSheet::connect_outlets(layout));
    auto ok = layout.require<ui::Button>("okButton");
    auto holder = layout.require<ui::View>("subviewHolder");
    CORVANE_TRY(ok);
    CORVANE_TRY(holder);
    ok_ = *ok;
    holder_ = *holder;
    return {};
}

void TDResponseSheetBase::add_actions(ui::ActionTable& actions) {
    sheets::ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&TDResponseSheetBase::onOK);
    actions["onCancel:"] = action_to(&TDResponseSheetBase::onCancel);
    actions["onHelp:"] = action_to(&TDResponseSheetBase::onHelp);
}

// The old subview leaves the holder before it is replaced. A null subview leaves the sheet with
// none, which keeps OK disabled. Without a holder, because the outlets are not connected, the
// subview is kept but never shown.
void TDResponseSheetBase::setSubview(std::shared_ptr<TDSubview> subview) {
    if (subview_)
        subview_->remove_from_superview();
    subview_ = std::move(subview);
    if (!subview_)
        return;
    subview_->setResponseSheet(this);
    subview_->setSheetWindow(this);
    subview_->set_frame_origin({0, 0});
    if (holder_)
        (void)holder_->add_subview(subview_);
}

void TDResponseSheetBase::setResponse(TDDeviceResponse* popup) {
    // The link is weak, so the sheet never keeps a pop-up alive; `popup()` returns null once the
    // pop-up is gone, and a run then does nothing.
    response_menu_ = popup != nullptr ? popup->weak_from_this() : std::weak_ptr<ui::View>();
}

TDDeviceResponse* TDResponseSheetBase::popup() const {
    return dynamic_cast<TDDeviceResponse*>(response_menu_.lock().get());
}

void TDResponseSheetBase::setEdit(bool edit) {
    // A sheet made with `EditMode::None` stays out of edit mode whatever it is asked.
    is_edit_sheet_ = edit && edit_mode_ == EditMode::Supported;
}

void TDResponseSheetBase::runResponseSheet() {
    current_.reset();
    TDDeviceResponse* pop = popup();
    if (pop == nullptr || !subview_)
        return;
    TDResponse::Pointer loaded =
        TDResponse::loadActionForButtonID(pop->environment(), pop->buttonID(), pop->buttonModifiers(), 0);
    if (!loaded)
        return;
    current_ = loaded;
    subview_->updateWithResponse(loaded);
    subview_->onShowSubview();
    enableOK();
    ui::View* first = subview_->preferredFirstResponder();
    if (first != nullptr)
        set_initial_first_responder(first);
    start_sheet_and_respond({});
    // The initial first responder covers the sheet's first display; the field is made first
    // responder again only if the sheet is actually showing.
    if (first != nullptr && sheet_is_visible())
        (void)make_first_responder(first);
}

void TDResponseSheetBase::setActiveResponse(TDResponse::Pointer response) {
    current_ = std::move(response);
    enableOK();
}

void TDResponseSheetBase::enableOK() {
    if (ok_)
        ok_->set_enabled(subview_ && subview_->isResponseValid());
}

void TDResponseSheetBase::reload_popup() {
    if (TDDeviceResponse* pop = popup())
        pop->onReload();
}

void TDResponseSheetBase::onOK() {
    if (!sheet_is_running() || !current_ || !subview_ || !subview_->isResponseValid())
        return;
    subview_->synchronizeResponse();
    // In edit mode, with a response that is the first preset, the response's menu index becomes 1
    // and its list is stored there instead of being added as a new action. Store results are
    // ignored because the reload then shows what the driver holds.
    if (is_edit_sheet_ && current_->isFirstPreset()) {
        // The preset the button's pointer leads to is replaced where it is.
        current_->setButtonMenuIndex(1);
        (void)current_->storeActionList();
    } else {
        (void)current_->storeNewAction();
    }
    reload_popup();
    set_return_value(1);
    finish_sheet();
}

void TDResponseSheetBase::onCancel() {
    reload_popup();
    set_return_value(0);
    finish_sheet();
}

void TDResponseSheetBase::onHelp() {
    host().open_help_book(host().localized_string("keyHelpBookName"),
                          host().localized_string(help_anchor_key_));
}

// The subview is hidden after the base class finishes; both references are then dropped, so a
// later OK does nothing until the next run.
void TDResponseSheetBase::finish_sheet() {
    sheets::ComCorvaneTDSheet::finish_sheet();
    // A hidden subview stops what it runs while shown (the keystroke field's polling).
    if (subview_)
        subview_->onHideSubview();
    current_.reset();
    response_menu_.reset();
}

} // namespace corvane::mouse_pane
