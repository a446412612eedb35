/*
 * Runs one subview inside a response sheet. connect_outlets puts the subview in the placeholder's
 * place and makes this sheet its SubviewSheet. runResponseSheet loads the button's current action
 * into current_response_, which the subview reads and replaces through activeResponse and
 * setActiveResponse; each replacement re-evaluates whether OK is enabled. OK and Cancel reload the
 * pop-up before finish_sheet, which hides the subview and clears both the response and the pop-up
 * pointer.
 */
#include "mouse_pane/subview_sheet.h"

#include "mouse_pane/device_response.h"

namespace corvane::mouse_pane {

TDSubviewSheet::TDSubviewSheet(sheets::SheetHost& host, std::shared_ptr<TDSubview> subview,
                               const ResponseEnvironment& environment, SubviewSheetKind kind)
    : ComCorvaneTDSheet(host), environment_(environment), kind_(kind), subview_(std::move(subview)) {}

// Detaches the subview so it holds no pointer to a destroyed sheet.
TDSubviewSheet::~TDSubviewSheet() {
    if (subview_) {
        subview_->onHideSubview();
        subview_->setResponseSheet(nullptr);
    }
}

base::Status TDSubviewSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(ComCorvaneTDSheet::connect_outlets(layout));
    auto ok = layout.require<ui::Button>("ok");
    CORVANE_TRY(ok);
    ok_ = *ok;
    auto placeholder = layout.require<ui::View>("subview");
    CORVANE_TRY(placeholder);
    if (!subview_)
        return base::Error(base::kParamErr, std::string(kind_.class_name) + ": no subview");
    ui::View* holder = (*placeholder)->superview();
    if (holder == nullptr)
        return base::Error(base::kParamErr, std::string(kind_.class_name) + ": the subview has no place");
    // The subview takes the placeholder's origin and its slot in the holder. It is tied to this
    // sheet only after the replacement succeeds, so a failed replacement leaves it detached.
    subview_->set_frame_origin((*placeholder)->frame().origin());
    CORVANE_TRY(holder->replace_subview(**placeholder, subview_));
    subview_->setResponseSheet(this);
    return {};
}

void TDSubviewSheet::add_actions(ui::ActionTable& actions) {
    ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to<TDSubviewSheet>(&TDSubviewSheet::onOK);
    actions["onCancel:"] = action_to<TDSubviewSheet>(&TDSubviewSheet::onCancel);
    actions["onHelp:"] = action_to<TDSubviewSheet>(&TDSubviewSheet::onHelp);
}

void TDSubviewSheet::awake_from_nib() {
    ComCorvaneTDSheet::awake_from_nib();
    response_menu_ = nullptr;
    current_response_.reset();
    is_edit_sheet_ = false;
}

void TDSubviewSheet::runResponseSheet() {
    // A run still up ends first (its end would otherwise drop what this run loads).
    TDDeviceResponse* popup = response_menu_;
    if (sheet_is_running())
        finish_sheet();
    response_menu_ = popup;
    current_response_.reset();
    if (response_menu_ == nullptr)
        return;
    // Menu index 0 is what the button does now. When the load fails, the sheet is not shown and
    // holds no response.
    auto loaded = TDResponse::loadActionForButtonID(environment_, response_menu_->buttonID(),
                                                    response_menu_->buttonModifiers(), 0);
    if (!loaded)
        return;
    current_response_ = loaded;
    subview_->updateWithResponse(current_response_);
    subview_->onShowSubview();
    ok_->set_enabled(subview_->isResponseValid());
    if (ui::View* first = subview_->preferredFirstResponder())
        set_initial_first_responder(first);
    start_sheet_and_respond({});
    if (sheet_is_visible())
        if (ui::View* first = subview_->preferredFirstResponder())
            (void)make_first_responder(first);
}

void TDSubviewSheet::setActiveResponse(TDResponse::Pointer response) {
    current_response_ = std::move(response);
    // ok_ is null until connect_outlets has run; a response handed back before then only replaces
    // current_response_.
    if (ok_)
        ok_->set_enabled(subview_->isResponseValid());
}

void TDSubviewSheet::onOK() {
    // OK does nothing without a loaded response or while the subview reports it invalid.
    if (!current_response_ || !subview_->isResponseValid())
        return;
    // The subview synchronises before the response is copied and stored.
    subview_->synchronizeResponse();
    TDResponse::Pointer response = current_response_;
    // In edit mode a first preset gets menu index 1 and the action list is stored. In every other
    // case the response is stored as a new action. The sheet answers 1 whatever the store returns.
    if (is_edit_sheet_ && response->isFirstPreset()) {
        response->setButtonMenuIndex(1);
        (void)response->storeActionList();
    } else {
        (void)response->storeNewAction();
    }
    // The pop-up must reload before finish_sheet, which clears response_menu_.
    reload_popup();
    set_return_value(1);
    finish_sheet();
}

void TDSubviewSheet::onCancel() {
    reload_popup();
    set_return_value(0);
    finish_sheet();
}

void TDSubviewSheet::onHelp() {
    host().open_help_book(host().localized_string("keyHelpBookName"),
                          host().localized_string(kind_.help_anchor_key));
}

void TDSubviewSheet::finish_sheet() {
    ComCorvaneTDSheet::finish_sheet();
    // After the base has finished, the subview is hidden and the run's response and pop-up are
    // dropped, so a later run starts empty.
    subview_->onHideSubview();
    current_response_.reset();
    response_menu_ = nullptr;
}

void TDSubviewSheet::reload_popup() {
    if (response_menu_ != nullptr)
        response_menu_->onReload();
}

base::Result<std::shared_ptr<TDSubviewSheet>>
load_subview_sheet(sheets::SheetHost& host, const cf::Bundle& bundle, std::string_view layout_name,
                   std::shared_ptr<TDSubview> subview, const ResponseEnvironment& environment,
                   SubviewSheetKind kind) {
    ui::LayoutOptions options;
    // Layout strings are localised through the host, which the lambda holds by reference.
    options.localize = [&host](std::string_view text) { return host.localized_string(text); };
    auto layout = ui::load_layout(bundle, layout_name, options);
    CORVANE_TRY(layout);
    return sheets::load_sheet<TDSubviewSheet>(host, std::move(*layout), std::move(subview), environment,
                                              kind);
}

} // namespace corvane::mouse_pane
