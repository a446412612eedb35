/*
 * Edits a pop-up-menu response: a list of entries, each itself a response, shown in a one-column
 * table beside a label field, add/remove/step buttons and a kind pop-up whose subviews edit the
 * selected entry. create loads the "PopUpMenuSheet" layout; connect_outlets, add_actions and
 * awake_from_nib then wire the controls and attach EntryList as the table's data source.
 * setResponse records which pop-up to edit, and runResponseSheet loads that pop-up's response,
 * turns a non-menu response into a one-click menu and starts the sheet. selected_menu_item_
 * indexes the entry being edited, while subview_menu_item_ records which entry the shown subview
 * was filled from. OK stores the menu and reloads the pop-up; Cancel discards the edits.
 */
#include "mouse_pane/popup_menu_sheet.h"

#include "driverapi/response_block.h"
#include "mouse_pane/response_sheets.h"
#include "platform/base/macroman.h"
#include "platform/ui/window.h"

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

// Column identifier shared by add_column in awake_from_nib and the check in object_value, so both
// must use this constant.
constexpr char kEntryColumn[] = "entries";

} // namespace

// The list's rows: one per entry, showing its label (" " for none).
class TDPopUpMenuSheet::EntryList final : public ui::TableDataSource {
public:
    explicit EntryList(TDPopUpMenuSheet& sheet) : sheet_(sheet) {}
    int64_t number_of_rows(ui::TableView&) override { return sheet_.entry_count(); }
    cf::Value object_value(ui::TableView&, const ui::TableColumn& column, int64_t row) override {
        // Any other column, no loaded menu or an out-of-range row gives an empty value; with 3
        // entries, row 3 is rejected here.
        if (column.identifier != kEntryColumn || !sheet_.menu_response_ || row < 0 ||
            row >= sheet_.entry_count())
            return {};
        const TDResponse::Pointer entry = sheet_.menu_response_->menuItemAtIndex(static_cast<int>(row));
        // A null entry or an empty label is shown as " ".
        const std::string label = entry ? entry->label() : std::string();
        return cf::Value::string(label.empty() ? " " : label);
    }

private:
    // Held by reference, so the list must not outlive the sheet, which holds it in entries_.
    TDPopUpMenuSheet& sheet_;
};

TDPopUpMenuSheet::TDPopUpMenuSheet(sheets::SheetHost& host, const ResponseEnvironment& environment)
    : sheets::ComCorvaneTDSheet(host), environment_(environment) {}

base::Result<std::shared_ptr<TDPopUpMenuSheet>>
TDPopUpMenuSheet::create(const ResponseSheetContext& context) {
    // Fails with kParamErr before any layout work if host, bundle or environment is null.
    if (context.host == nullptr || context.bundle == nullptr || context.environment == nullptr)
        return base::Error(base::kParamErr, "the pop-up-menu sheet needs a window, a bundle and a driver");
    const ResponseEnvironment& environment = *context.environment;
    ui::LayoutClassTable classes;
    // Each TDDeviceResponse that the layout builds is constructed with the context's environment.
    classes["TDDeviceResponse"] = ui::LayoutClass{[&environment](const cf::Dictionary&) -> ui::ViewPointer {
                                                      return std::make_shared<TDDeviceResponse>(environment);
                                                  },
                                                  {}};
    ui::LayoutOptions options;
    options.classes = &classes;
    options.localize = response_sheet_localizer(context);
    options.images = ui::bundle_images(*context.bundle);
    auto layout = ui::load_layout(*context.bundle, "PopUpMenuSheet", options);
    CORVANE_TRY(layout);
    return sheets::load_sheet<TDPopUpMenuSheet>(*context.host, std::move(layout).value(), environment);
}

base::Status TDPopUpMenuSheet::connect_outlets(const ui::Layout& layout) {
    CORVANE_TRY(sheets::ComCorvaneTDSheet::connect_outlets(layout));
    auto ok = layout.require<ui::Button>("okButton");
    auto add = layout.require<ui::Button>("addButton");
    auto remove = layout.require<ui::Button>("removeButton");
    auto label = layout.require<ui::TextField>("label");
    auto holder = layout.require<ui::View>("subviewHolder");
    auto browser = layout.require<ui::TableView>("browser");
    auto kinds = layout.require<TDDeviceResponse>("menuItemResponseMenu");
    // Every outlet is looked up first and then checked in order; the first missing one returns its
    // error before any member is assigned.
    CORVANE_TRY(ok);
    CORVANE_TRY(add);
    CORVANE_TRY(remove);
    CORVANE_TRY(label);
    CORVANE_TRY(holder);
    CORVANE_TRY(browser);
    CORVANE_TRY(kinds);
    ok_ = *ok;
    add_ = *add;
    remove_ = *remove;
    label_ = *label;
    holder_ = *holder;
    browser_ = *browser;
    kind_popup_ = *kinds;
    return {};
}

void TDPopUpMenuSheet::add_actions(ui::ActionTable& actions) {
    // Base actions go in first, so an entry below with the same name replaces the base one.
    sheets::ComCorvaneTDSheet::add_actions(actions);
    actions["onOK:"] = action_to(&TDPopUpMenuSheet::onOK);
    actions["onCancel:"] = action_to(&TDPopUpMenuSheet::onCancel);
    actions["onHelp:"] = action_to(&TDPopUpMenuSheet::onHelp);
    actions["onAdd:"] = action_to(&TDPopUpMenuSheet::onAdd);
    actions["onRemove:"] = action_to(&TDPopUpMenuSheet::onRemove);
    actions["onStepUp:"] = action_to(&TDPopUpMenuSheet::onStepUp);
    actions["onStepDown:"] = action_to(&TDPopUpMenuSheet::onStepDown);
}

void TDPopUpMenuSheet::awake_from_nib() {
    sheets::ComCorvaneTDSheet::awake_from_nib();
    // Resets state so a freshly loaded layout starts with no menu, the first entry selected and no
    // subview filled.
    current_subview_.reset();
    response_menu_.reset();
    menu_response_.reset();
    selected_menu_item_ = 0;
    subview_menu_item_ = kNoSubviewMenuItem;
    // Sets up the kind pop-up as the menu-entry button with no modifiers, not rebuilt on reload,
    // and reporting back to this sheet.
    kind_popup_->awakeFromNib(nullptr);
    kind_popup_->setButtonID(kMenuEntryButton);
    kind_popup_->setButtonModifiers(0);
    kind_popup_->setRebuildOnReload(false);
    kind_popup_->setMenuEntrySheet(this);
    label_->set_on_text_change([this](ui::TextField&) { onLabelChange(); });

    // One column, no title, exactly one entry always selected.
    entries_ = std::make_shared<EntryList>(*this);
    browser_->remove_all_columns();
    browser_->add_column({kEntryColumn, {}, browser_->frame().width, ui::CellKind::Text, false});
    browser_->set_header_visible(false);
    browser_->set_allows_empty_selection(false);
    browser_->set_data_source(entries_);
    // Selection changes go through onBrowser, which may reject them and restore the old row.
    browser_->set_on_selection_change([this](ui::TableView& table) { onBrowser(table.selected_row()); });
}

void TDPopUpMenuSheet::initSubviews() {
    // Iterates over a copy, because removing a view from its superview changes the holder's
    // subview list.
    for (const ui::ViewPointer& view : std::vector<ui::ViewPointer>(holder_->subviews()))
        view->remove_from_superview();
    ResponsePane* pane = environment_.pane;
    if (pane != nullptr) {
        // Each kind whose pop-up subview is a TDSubview is added at the origin and starts hidden;
        // other kinds are skipped.
        for (const TDResponse::Pointer& kind : pane->responseList()) {
            auto subview = std::dynamic_pointer_cast<TDSubview>(kind->popupSubview());
            if (!subview)
                continue;
            subview->setResponseSheet(this);
            subview->setSheetWindow(this);
            subview->set_frame_origin({0, 0});
            (void)holder_->add_subview(subview);
            subview->onHideSubview();
            subview->set_hidden(true);
        }
    }
    TDResponse::initResponseMenu(*kind_popup_);
}

void TDPopUpMenuSheet::setResponse(TDDeviceResponse* popup) {
    // Weak pointer: the sheet does not keep the pop-up alive, and runResponseSheet and
    // reload_popup do nothing once it is gone.
    response_menu_ = popup != nullptr ? popup->weak_from_this() : std::weak_ptr<ui::View>();
}

int TDPopUpMenuSheet::entry_count() const {
    return menu_response_ ? menu_response_->menuItemCount() : 0;
}

TDResponse::Pointer TDPopUpMenuSheet::new_click() const {
    ResponsePane* pane = environment_.pane;
    // Null when there is no pane or no Click kind; callers then give up adding the entry.
    TDResponseKind* click = pane != nullptr ? find_kind(pane->responseList(), KindId::Click) : nullptr;
    return click != nullptr ? click->makeFresh() : nullptr;
}

void TDPopUpMenuSheet::runResponseSheet() {
    menu_response_.reset();
    auto* popup = dynamic_cast<TDDeviceResponse*>(response_menu_.lock().get());
    // With a dead or non-TDDeviceResponse pop-up, menu_response_ stays empty and the sheet does
    // not start.
    if (popup == nullptr)
        return;
    TDResponse::Pointer response =
        TDResponse::responseForButtonID(environment_, popup->buttonID(), popup->buttonModifiers(), 0);
    if (!response->loadResponse())
        return;
    if (response->menuItemCount() == 0) {
        // Not a pop-up menu yet: a menu of one click.
        response->emptyActionList();
        // The action list is replaced by a single ACT_MENU item before the click is inserted at
        // index 0; if no click can be made or the insert fails, the sheet does not start.
        response->appendActionItem(dr::make_act_item(dr::ACT_MENU, 0, 1));
        TDResponse::Pointer click = new_click();
        if (!click || !response->insertMenuItem(click, 0))
            return;
    }
    menu_response_ = response;
    selected_menu_item_ = 0;
    subview_menu_item_ = kNoSubviewMenuItem;
    browser_->reload_data();
    // Together these leave a label that was empty or equal to the default text set to the default
    // text.
    clearLabelIfDefault();
    updateLabel();
    displaySubview(nullptr);
    updateControls();
    start_sheet_and_respond({});
}

TDResponse::Pointer TDPopUpMenuSheet::activeResponse() const {
    // Null when no menu is loaded or the selection is past the last entry.
    if (!menu_response_ || selected_menu_item_ >= static_cast<uint32_t>(entry_count()))
        return nullptr;
    return menu_response_->menuItemAtIndex(static_cast<int>(selected_menu_item_));
}

void TDPopUpMenuSheet::setActiveResponse(TDResponse::Pointer response) {
    if (!menu_response_ || !response)
        return;
    (void)menu_response_->replaceMenuItemAtIndex(static_cast<int>(selected_menu_item_), std::move(response));
    updateControls();
}

std::string TDPopUpMenuSheet::generateLabel() const {
    return host().localized_string("keyPopUpMenuDefaultLabel");
}

void TDPopUpMenuSheet::clearLabelIfDefault() {
    if (!menu_response_)
        return;
    // The default text is passed through setLabel on a temporary response, so both sides of the
    // comparison are read back through label().
    TDResponse generated(environment_);
    generated.setLabel(generateLabel());
    if (menu_response_->label() == generated.label())
        menu_response_->setLabel({});
}

void TDPopUpMenuSheet::updateLabel() {
    if (menu_response_ && menu_response_->label().empty())
        menu_response_->setLabel(generateLabel());
}

void TDPopUpMenuSheet::onLabelChange() {
    if (menu_response_)
        menu_response_->setLabel(label_->string_value());
}

bool TDPopUpMenuSheet::subview_blocks() const {
    // True only while a subview is shown and reports its response invalid; this disables Add and
    // OK and keeps the selection on the current entry.
    return current_subview_ && !current_subview_->isResponseValid();
}

void TDPopUpMenuSheet::updateControls() {
    browser_->reload_data();
    // Reselecting here makes a rejected browser click snap back to the current entry.
    browser_->select_row(selected_menu_item_);
    TDResponse::checkResponseMenu(*kind_popup_);
    const int count = entry_count();
    // At kMaxPopUpMenuEntries entries Add is disabled; Remove needs at least two entries, so one
    // always remains.
    add_->set_enabled(count < kMaxPopUpMenuEntries && !subview_blocks());
    remove_->set_enabled(count > 1);
    ok_->set_enabled(!subview_blocks());
    label_->set_string_value(menu_response_ ? menu_response_->label() : std::string());
}

void TDPopUpMenuSheet::focus(ui::View* view) {
    if (view != nullptr)
        (void)make_first_responder(view);
}

void TDPopUpMenuSheet::displaySubview(const ui::ViewPointer& view) {
    auto subview = std::dynamic_pointer_cast<TDSubview>(view);
    // Every holder subview except the one being shown is hidden, with TDSubviews told first
    // through onHideSubview.
    for (const ui::ViewPointer& other : holder_->subviews()) {
        if (other == subview)
            continue;
        if (auto* hidden = dynamic_cast<TDSubview*>(other.get()))
            hidden->onHideSubview();
        other->set_hidden(true);
    }
    const std::shared_ptr<TDSubview> previous = current_subview_;
    current_subview_ = subview;
    // With no subview, focus goes to the label field.
    if (!subview) {
        focus(label_.get());
        return;
    }
    // The subview is refilled only when it changes or its source entry differs from the selection,
    // so edits in progress survive a plain redisplay; after onRemove sets kNoSubviewMenuItem, it
    // always refills.
    if (subview != previous || subview_menu_item_ != selected_menu_item_) {
        subview_menu_item_ = selected_menu_item_;
        subview->updateWithResponse(activeResponse());
    }
    // Focus moves only when the subview was not already showing, falling back to the label field.
    if (!subview->isShowing()) {
        ui::View* first = subview->preferredFirstResponder();
        focus(first != nullptr ? first : label_.get());
    }
    subview->onShowSubview();
    subview->set_hidden(false);
}

void TDPopUpMenuSheet::onBrowser(int64_t row) {
    if (!menu_response_ || row < 0 || row >= entry_count() ||
        row == static_cast<int64_t>(selected_menu_item_))
        return;
    if (subview_blocks()) {
        updateControls();
        return;
    }
    // Writes the subview's edits into the old entry before the selection index changes.
    if (current_subview_)
        current_subview_->synchronizeResponse();
    selected_menu_item_ = static_cast<uint32_t>(row);
    updateControls();
}

void TDPopUpMenuSheet::onAdd() {
    if (!menu_response_ || subview_blocks())
        return;
    // The current entry is synchronized before the list grows, so pending edits are not lost.
    if (current_subview_)
        current_subview_->synchronizeResponse();
    const int count = entry_count();
    if (count >= kMaxPopUpMenuEntries)
        return;
    TDResponse::Pointer click = new_click();
    if (!click || !menu_response_->insertMenuItem(click, count))
        return;
    // The new click is appended and selected; with 3 entries it lands at index 3.
    selected_menu_item_ = static_cast<uint32_t>(count);
    updateControls();
}

void TDPopUpMenuSheet::onRemove() {
    const int count = entry_count();
    if (count <= 1 || selected_menu_item_ >= static_cast<uint32_t>(count))
        return;
    if (!menu_response_->deleteMenuItem(static_cast<int>(selected_menu_item_)))
        return;
    // Removing index 2 of 3 leaves 2 entries, so the selection moves back to index 1.
    if (selected_menu_item_ >= static_cast<uint32_t>(entry_count()))
        selected_menu_item_ = static_cast<uint32_t>(entry_count() - 1);
    // The subview was filled from the entry that is gone: fill it again from the one now selected.
    subview_menu_item_ = kNoSubviewMenuItem;
    updateControls();
}

void TDPopUpMenuSheet::onStepUp() {
    if (!menu_response_ || selected_menu_item_ == 0 ||
        selected_menu_item_ >= static_cast<uint32_t>(entry_count()))
        return;
    // The entry moves up one place and the selection follows it.
    const uint32_t to = selected_menu_item_ - 1;
    if (!menu_response_->swapMenuItemAtIndex(static_cast<int>(selected_menu_item_), static_cast<int>(to)))
        return;
    // The shown subview still edits the entry it was filled from, which moved with the selection.
    if (subview_menu_item_ == selected_menu_item_)
        subview_menu_item_ = to;
    selected_menu_item_ = to;
    updateControls();
}

void TDPopUpMenuSheet::onStepDown() {
    // Index 2 of 3 entries cannot move down, since 2 + 1 >= 3.
    if (!menu_response_ || selected_menu_item_ + 1 >= static_cast<uint32_t>(entry_count()))
        return;
    const uint32_t to = selected_menu_item_ + 1;
    if (!menu_response_->swapMenuItemAtIndex(static_cast<int>(selected_menu_item_), static_cast<int>(to)))
        return;
    // As in onStepUp, the subview's source index follows the moved entry.
    if (subview_menu_item_ == selected_menu_item_)
        subview_menu_item_ = to;
    selected_menu_item_ = to;
    updateControls();
}

void TDPopUpMenuSheet::reload_popup() {
    if (auto* popup = dynamic_cast<TDDeviceResponse*>(response_menu_.lock().get()))
        popup->onReload();
}

void TDPopUpMenuSheet::onOK() {
    if (!sheet_is_running() || !menu_response_)
        return;
    // The default label is filled in before the validity check; an invalid subview leaves the
    // sheet open.
    updateLabel();
    if (subview_blocks())
        return;
    if (current_subview_)
        current_subview_->synchronizeResponse();
    (void)menu_response_->storeResponse();
    menu_response_.reset();
    reload_popup();
    // The return value is 1 for OK and 0 for Cancel.
    set_return_value(1);
    finish_sheet();
}

void TDPopUpMenuSheet::onCancel() {
    menu_response_.reset();
    reload_popup();
    set_return_value(0);
    finish_sheet();
}

void TDPopUpMenuSheet::onHelp() {
    host().open_help_book(host().localized_string("keyHelpBookName"),
                          host().localized_string("keyHelpPopUpMenuSheetAnchor"));
}

void TDPopUpMenuSheet::finish_sheet() {
    // After the base class finishes, the menu and pop-up references are dropped and subviews
    // hidden, so the next run needs a fresh setResponse.
    sheets::ComCorvaneTDSheet::finish_sheet();
    menu_response_.reset();
    response_menu_.reset();
    displaySubview(nullptr);
}

} // namespace corvane::mouse_pane
