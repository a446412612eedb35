/*
 * A URL entry sheet built on a window. `load` installs a layout, requires the URL field and both
 * buttons, and binds OK, Cancel and text change through weak pointers, so these closures never
 * keep the sheet alive. `runSheetWithURL` fills the field and attaches the sheet to the
 * application's main window. OK (only with text) and Cancel both end in `finish`, which detaches
 * and hides the sheet, then calls the completion once with 0 or 1 and the URL. The sheet must be
 * owned by a `shared_ptr`, since running it calls `shared_from_this`.
 */
#include "keyboard_pane/url_sheet.h"

namespace corvane::keyboard_pane {

ComCorvaneKbdURLSheet::ComCorvaneKbdURLSheet(ui::Application& application, ui::Rect frame)
    : ui::Window(application, frame), application_(application) {}

base::Result<std::shared_ptr<ComCorvaneKbdURLSheet>> ComCorvaneKbdURLSheet::load(ui::Application& application,
                                                                                 ui::Layout layout) {
    // The sheet is made with a fixed 400×120 frame before the layout is installed in it.
    auto sheet = std::make_shared<ComCorvaneKbdURLSheet>(application, ui::Rect{0, 0, 400, 120});
    layout.install_in(*sheet);
    auto field = layout.require<ui::TextField>("urlField");
    if (!field.ok())
        return field.error();
    auto ok = layout.require<ui::Button>("okButton");
    if (!ok.ok())
        return ok.error();
    auto cancel = layout.require<ui::Button>("cancelButton");
    if (!cancel.ok())
        return cancel.error();
    sheet->url_field_ = *field;
    sheet->ok_button_ = *ok;
    sheet->cancel_button_ = *cancel;
    std::weak_ptr<ComCorvaneKbdURLSheet> weak = sheet;
    ui::ActionTable actions;
    actions["onOK:"] = [weak](ui::ActionSender&) {
        if (auto locked = weak.lock())
            locked->onOK();
    };
    actions["onCancel:"] = [weak](ui::ActionSender&) {
        if (auto locked = weak.lock())
            locked->onCancel();
    };
    CORVANE_TRY(layout.bind_actions(actions));
    sheet->url_field_->set_on_text_change([weak](ui::TextField&) {
        if (auto locked = weak.lock())
            locked->update_ok_button();
    });
    return sheet;
}

void ComCorvaneKbdURLSheet::update_ok_button() {
    // OK is enabled only while the field holds text; `onOK` checks the same rule.
    ok_button_->set_enabled(!url_field_->string_value().empty());
}

void ComCorvaneKbdURLSheet::runSheetWithURL(const std::optional<std::string>& url, Completion completion) {
    // Running again while a sheet is up cancels the first run, so its completion gets 1.
    if (running_)
        onCancel();
    completion_ = std::move(completion);
    url_ = url.value_or(std::string());
    url_field_->set_string_value(url_);
    update_ok_button();
    ui::Window* parent = application_.main_window();
    running_ = true;
    // With no main window, or when the sheet cannot be begun, the run ends at once with 1.
    if (parent == nullptr || !application_.begin_sheet(shared_from_this(), *parent, {}).ok())
        finish(1);
}

void ComCorvaneKbdURLSheet::onOK() {
    if (!running_ || url_field_->string_value().empty())
        return;
    // Only OK stores the field's text, so a cancel hands the completion the URL the sheet was
    // started with.
    url_ = url_field_->string_value();
    finish(0);
}

void ComCorvaneKbdURLSheet::onCancel() {
    if (running_)
        finish(1);
}

void ComCorvaneKbdURLSheet::finish(int32_t value) {
    running_ = false;
    // The completion may start the sheet again: it runs after the sheet is off the window.
    if (sheet_parent() != nullptr)
        (void)application_.end_sheet(*this, value);
    order_out();
    // The completion is moved out and cleared before it is called, so a new run started inside it
    // keeps its own completion.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (completion)
        completion(value, url_);
}

} // namespace corvane::keyboard_pane
