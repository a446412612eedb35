/*
 * Runs a sheet one run at a time: start_sheet_and_respond stores the completion and shows the
 * window as a sheet on the main window or as a dialog, and finish_sheet hides it and passes the
 * return value to that completion once. While running, the sheet can defer to a sub-sheet or an
 * open panel; a sheet that is up is hidden first and the waiting item starts from sheet_did_end,
 * and after that item's completion the sheet is shown again. The run_ counter lets a step notice
 * that a completion it called started a new run.
 */
#include "sheets/sheet.h"

#include "platform/ui/errors.h"

namespace corvane::sheets {

std::string_view to_string(SheetState state) {
    switch (state) {
    case SheetState::Shown:
        return "shown";
    case SheetState::Waiting:
        return "waiting";
    case SheetState::Idle:
        break;
    }
    return "idle";
}

ComCorvaneTDSheet::ComCorvaneTDSheet(SheetHost& host)
    : ui::Window(host.application(), {0, 0, 400, 120}), host_(host) {}

// A running sheet that is not visible is Waiting, as when it stepped aside for a sub-sheet or an
// open panel.
SheetState ComCorvaneTDSheet::state() const {
    if (!sheet_is_running_)
        return SheetState::Idle;
    return sheet_is_visible_ ? SheetState::Shown : SheetState::Waiting;
}

base::Status ComCorvaneTDSheet::connect_outlets(const ui::Layout& layout) {
    // The help button is optional: many sheets have none.
    if (layout.outlet("helpButton")) {
        auto button = layout.require<ui::Button>("helpButton");
        CORVANE_TRY(button);
        help_button_ = *button;
    }
    return {};
}

void ComCorvaneTDSheet::add_actions(ui::ActionTable&) {}

// Every piece of run state is reset, so a freshly loaded sheet starts Idle with no completion and
// nothing deferred.
void ComCorvaneTDSheet::awake_from_nib() {
    sheet_is_running_ = false;
    sheet_is_visible_ = false;
    display_as_dialog_ = false;
    end_ = {};
    sub_sheet_.reset();
    sub_ = {};
    open_sheet_.reset();
    open_directory_.clear();
    open_file_.clear();
    open_types_.reset();
    open_ = {};
    return_value_ = 0;
    return_object_.reset();
    if (help_button_)
        if (auto font = host_.help_button_font())
            help_button_->set_font(*font);
}

void ComCorvaneTDSheet::start_sheet_and_respond(SheetCompletion end) {
    if (sheet_is_running_) {
        // The current run would otherwise never report: it ends as cancelled first.
        return_value_ = 0;
        finish_sheet();
    }
    return_value_ = 0;
    return_object_.reset();
    end_ = std::move(end);
    sheet_is_running_ = true;
    // Each start bumps run_, so code that captured the old value can tell its run is over.
    ++run_;
    show_sheet();
}

void ComCorvaneTDSheet::show_sheet() {
    if (!sheet_is_running_ || sheet_is_visible_)
        return;
    ui::Application& application = host_.application();
    // The sheet must be owned by a shared_ptr here; the end handler holds only a weak pointer, so
    // the platform's callback neither keeps the sheet alive nor reaches a destroyed one.
    auto self = std::static_pointer_cast<ComCorvaneTDSheet>(shared_from_this());
    std::weak_ptr<ComCorvaneTDSheet> weak = self;
    ui::SheetEndHandler on_end = [weak](int32_t code) {
        if (auto sheet = weak.lock())
            sheet->sheet_did_end(code);
    };
    // display_as_dialog_ applies to one showing only and is cleared before the sheet goes up.
    const bool as_dialog = display_as_dialog_;
    display_as_dialog_ = false;
    if (as_dialog)
        last_show_status_ = application.begin_dialog(self, std::move(on_end));
    else if (ui::Window* main = application.main_window())
        last_show_status_ = application.begin_sheet(self, *main, std::move(on_end));
    else
        last_show_status_ = base::Error(ui::kNoMainWindow, "a sheet needs a main window");
    if (!last_show_status_.ok()) {
        // Nobody can answer a sheet that is not up: the run ends here, and reports.
        finish_sheet();
        return;
    }
    sheet_is_visible_ = true;
}

void ComCorvaneTDSheet::hide_sheet() {
    if (!sheet_is_visible_)
        return;
    // Cleared before the end: ending calls sheet_did_end at once, and what it starts may show this sheet.
    sheet_is_visible_ = false;
    order_out();
    // Ending the sheet leads to sheet_did_end, which either reports the run or starts what the
    // sheet stepped aside for.
    if (!host_.application().end_sheet(*this, return_value_).ok())
        sheet_did_end(return_value_); // the platform had already let go of it; report as it would have
}

void ComCorvaneTDSheet::finish_sheet() {
    if (!sheet_is_running_)
        return;
    sheet_is_running_ = false;
    const uint64_t run = run_;
    hide_sheet();
    // When the sheet was visible, its completion has already run through sheet_did_end and end_ is
    // empty; the run_ check keeps a new run started by that completion from being reported here.
    if (run_ == run && end_.is_set()) {
        const SheetCompletion end = std::exchange(end_, {});
        dispatch_return_value(return_value_, return_object_, end);
    }
}

void ComCorvaneTDSheet::dispatch_return_value(int32_t value, SheetObject object,
                                              const SheetCompletion& completion) {
    completion(value, std::move(object));
}

SheetCompletion ComCorvaneTDSheet::to_sub_sheet_did_end() {
    return SheetCompletion::to(weak_self<ComCorvaneTDSheet>(), &ComCorvaneTDSheet::sub_sheet_did_end);
}

void ComCorvaneTDSheet::sheet_did_end(int32_t return_code) {
    order_out();
    if (sheet_is_running_) {
        // Hidden to make room: start what waits.
        if (sub_sheet_) {
            const auto sub_sheet = std::exchange(sub_sheet_, nullptr);
            // The sub-sheet reports back to sub_sheet_did_end through a weak pointer to this
            // sheet.
            sub_sheet->start_sheet_and_respond(to_sub_sheet_did_end());
        } else if (open_sheet_) {
            auto panel = std::exchange(open_sheet_, nullptr);
            panel->set_directory(std::exchange(open_directory_, {}));
            panel->set_file(std::exchange(open_file_, {}));
            panel->set_allowed_types(std::exchange(open_types_, std::nullopt));
            begin_open_panel(std::move(panel), PanelDisplay::AsSheet);
        }
        return;
    }
    if (end_.is_set()) {
        const SheetCompletion end = std::exchange(end_, {});
        dispatch_return_value(return_code, return_object_, end);
    }
}

void ComCorvaneTDSheet::defer_to_sub_sheet(std::shared_ptr<ComCorvaneTDSheet> sub_sheet,
                                           SheetCompletion completion) {
    // Ignored when this sheet is not running, when there is no sub-sheet, or when the sub-sheet is
    // this sheet itself.
    if (!sheet_is_running_ || !sub_sheet || sub_sheet.get() == this)
        return;
    sub_ = std::move(completion);
    const bool shown_as_dialog = presentation() == ui::Presentation::Dialog;
    // The sub-sheet waits for this sheet to be hidden only when both would be shown as sheets;
    // otherwise it starts at once and this sheet stays as it is.
    if (sheet_is_visible_ && !shown_as_dialog && !sub_sheet->display_as_dialog()) {
        sub_sheet_ = std::move(sub_sheet);
        hide_sheet();
    } else {
        sub_sheet->start_sheet_and_respond(to_sub_sheet_did_end());
    }
}

void ComCorvaneTDSheet::sub_sheet_did_end(int32_t value, SheetObject object) {
    // A sub-sheet ending after this sheet's run is over is ignored, and its completion does not
    // run.
    if (!sheet_is_running_)
        return;
    const uint64_t run = run_;
    const SheetCompletion sub = std::exchange(sub_, {});
    dispatch_return_value(value, std::move(object), sub);
    if (!sheet_is_running_ || run_ != run)
        return; // that dispatch finished this sheet
    show_sheet();
}

void ComCorvaneTDSheet::defer_to_open_sheet(std::string directory, std::string file,
                                            std::optional<std::vector<std::string>> types,
                                            SheetCompletion completion, PanelDisplay display) {
    if (!sheet_is_running_)
        return;
    open_ = std::move(completion);
    auto panel = host_.application().make_open_panel();
    // Only a visible sheet asked for a sheet panel steps aside; the panel is made now and its
    // settings wait in the open_ fields until sheet_did_end.
    if (sheet_is_visible_ && display == PanelDisplay::AsSheet) {
        open_sheet_ = std::move(panel);
        open_directory_ = std::move(directory);
        open_file_ = std::move(file);
        open_types_ = std::move(types);
        hide_sheet();
        return;
    }
    panel->set_directory(std::move(directory));
    panel->set_file(std::move(file));
    panel->set_allowed_types(std::move(types));
    begin_open_panel(std::move(panel), display);
}

void ComCorvaneTDSheet::begin_open_panel(std::shared_ptr<ui::OpenPanel> panel, PanelDisplay display) {
    ui::Application& application = host_.application();
    std::weak_ptr<ComCorvaneTDSheet> weak = weak_self<ComCorvaneTDSheet>();
    std::weak_ptr<ui::OpenPanel> weak_panel = panel;
    // Both the sheet and the panel are held weakly; if either is gone when the platform ends the
    // panel, nothing is reported.
    ui::SheetEndHandler on_end = [weak, weak_panel](int32_t code) {
        auto sheet = weak.lock();
        auto open_panel = weak_panel.lock();
        if (sheet && open_panel)
            sheet->open_sheet_did_end(open_panel, code);
    };
    base::Status begun;
    if (display == PanelDisplay::AsDialog)
        begun = application.begin_open_panel(panel, nullptr, std::move(on_end));
    else if (ui::Window* main = application.main_window())
        begun = application.begin_open_panel(panel, main, std::move(on_end));
    else
        begun = base::Error(ui::kNoMainWindow, "an open panel sheet needs a main window");
    if (!begun.ok()) {
        // A panel that cannot come up answers Cancel, so its completion still runs once.
        last_show_status_ = begun;
        open_sheet_did_end(panel, ui::kCancelButton);
    }
}

void ComCorvaneTDSheet::open_sheet_did_end(const std::shared_ptr<ui::OpenPanel>& panel, int32_t return_code) {
    const uint64_t run = run_;
    if (sheet_is_running_ && open_.is_set()) {
        const SheetCompletion open = open_;
        dispatch_return_value(return_code, panel->filenames(), open);
    }
    panel->order_out();
    // A completion that finished the sheet or started a new run leaves it as that left it;
    // otherwise the sheet comes back.
    if (sheet_is_running_ && run_ == run)
        show_sheet();
}

} // namespace corvane::sheets
