// ComCorvaneTDSheet, the generic sheet every dialog of the panes, the updater and the installer is
// built on (the keyboard pane, the updater and the installer use it under their own names). It runs a
// panel as a sheet on the application's main window (or once as a free-standing modal dialog), reports
// the end to a completion, and when it needs a sub-sheet or an open panel it takes itself off the
// window, lets the other one run, and comes back when that one ends.
//
// Operation names are the system's in snake_case (`startSheetAndRespond:endSelector:` is
// `start_sheet_and_respond`); a target with its operation is a SheetCompletion. Layout files name the
// actions with the system's selectors ("onOK:").
//
// States: idle (not running), shown (running and visible), waiting (running and hidden while a sub-sheet
// or an open panel is up). Operations called in the wrong state do nothing.
//
// Guarantees. The end completion of a run is called exactly once: from `sheet_did_end` when the sheet
// was visible when it finished, else from `finish_sheet`; also when the run is cancelled by a refused
// showing (no main window, or the main window already has a sheet), which ends the run at once with
// the return value it has (0 unless set), and when a running sheet is started again, which first
// finishes the current run with return value 0. A completion may start the same sheet again.
// A sub-sheet or open panel begins only after this sheet has been detached from the window, and this
// sheet shows again only after the other one has been detached.
//
// Callbacks: completions run from `finish_sheet`, from the platform's end of the sheet
// (`sheet_did_end`, called synchronously when a sheet is ended), from a sub-sheet's or panel's end, and
// from a refused showing; never from a setter. Ownership: the application keeps a sheet alive while it
// is up; the owner (the program's view file) keeps it otherwise. A sub-sheet is held until it starts.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/button.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/window.h"
#include "sheets/sheet_completion.h"
#include "sheets/sheet_host.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sheets {

enum class SheetState { Idle, Shown, Waiting };
std::string_view to_string(SheetState state);

// How a deferred open panel shows: as a sheet on the main window, or as a free-standing dialog.
enum class PanelDisplay { AsSheet, AsDialog };

class ComCorvaneTDSheet : public ui::Window {
public:
    explicit ComCorvaneTDSheet(SheetHost& host);

    [[nodiscard]] std::string_view class_name() const override { return "ComCorvaneTDSheet"; }

    // Loading from a view file (see `load_sheet`): takes the outlets (the base: "helpButton", optional),
    // names the actions, then wakes up. Subclasses override each and call the base's first.
    virtual base::Status connect_outlets(const ui::Layout& layout);
    virtual void add_actions(ui::ActionTable& actions);
    virtual void awake_from_nib();

    void start_sheet_and_respond(SheetCompletion end);
    virtual void show_sheet();
    void hide_sheet();
    virtual void finish_sheet();
    void set_return_value(int32_t value) { return_value_ = value; }
    [[nodiscard]] int32_t return_value() const { return return_value_; }
    void set_return_object(SheetObject object) { return_object_ = std::move(object); }
    [[nodiscard]] const SheetObject& return_object() const { return return_object_; }
    static void dispatch_return_value(int32_t value, SheetObject object, const SheetCompletion& completion);
    // The platform's completion: called whenever the sheet is ended.
    void sheet_did_end(int32_t return_code);
    void defer_to_sub_sheet(std::shared_ptr<ComCorvaneTDSheet> sub_sheet, SheetCompletion completion);
    void sub_sheet_did_end(int32_t value, SheetObject object);
    // `types`: file name extensions, or none for any file.
    void defer_to_open_sheet(std::string directory, std::string file,
                             std::optional<std::vector<std::string>> types, SheetCompletion completion,
                             PanelDisplay display = PanelDisplay::AsSheet);
    void open_sheet_did_end(const std::shared_ptr<ui::OpenPanel>& panel, int32_t return_code);
    [[nodiscard]] bool display_as_dialog() const { return display_as_dialog_; }
    void set_display_as_dialog(bool value) { display_as_dialog_ = value; }

    [[nodiscard]] bool sheet_is_running() const { return sheet_is_running_; }
    [[nodiscard]] bool sheet_is_visible() const { return sheet_is_visible_; }
    [[nodiscard]] SheetState state() const;
    [[nodiscard]] const std::shared_ptr<ui::Button>& help_button() const { return help_button_; }
    // Why the last showing was refused (success when it was not).
    [[nodiscard]] const base::Status& last_show_status() const { return last_show_status_; }

protected:
    [[nodiscard]] SheetHost& host() const { return host_; }
    template <typename T>
    std::weak_ptr<T> weak_self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }
    // An action that calls `method` on this sheet while it lives.
    template <typename T>
    ui::Action action_to(void (T::*method)()) {
        return [self = weak_self<T>(), method](ui::ActionSender&) {
            if (auto locked = self.lock())
                ((*locked).*method)();
        };
    }

private:
    void begin_open_panel(std::shared_ptr<ui::OpenPanel> panel, PanelDisplay display);
    [[nodiscard]] SheetCompletion to_sub_sheet_did_end();

    SheetHost& host_;
    // The fields in the system's order.
    std::shared_ptr<ui::Button> help_button_;
    bool sheet_is_running_ = false;
    bool sheet_is_visible_ = false;
    bool display_as_dialog_ = false;
    SheetCompletion end_;
    std::shared_ptr<ComCorvaneTDSheet> sub_sheet_;
    SheetCompletion sub_;
    std::shared_ptr<ui::OpenPanel> open_sheet_;
    std::string open_directory_;
    std::string open_file_;
    std::optional<std::vector<std::string>> open_types_;
    SheetCompletion open_;
    int32_t return_value_ = 0;
    SheetObject return_object_;

    // Counts runs, so that a completion that starts the sheet again is not mistaken for the old run.
    uint64_t run_ = 0;
    base::Status last_show_status_;
};

// Makes a sheet of class T (constructed from the host and `args`) around a loaded view file: installs
// the content, connects the outlets, binds the actions, wakes it up. Fails with the loader's codes
// (kLayoutMissingOutlet, kLayoutUnknownAction).
template <typename T, typename... Args>
base::Result<std::shared_ptr<T>> load_sheet(SheetHost& host, ui::Layout layout, Args&&... args) {
    auto sheet = std::make_shared<T>(host, std::forward<Args>(args)...);
    layout.install_in(*sheet);
    CORVANE_TRY(sheet->connect_outlets(layout));
    ui::ActionTable actions;
    sheet->add_actions(actions);
    CORVANE_TRY(layout.bind_actions(actions));
    sheet->awake_from_nib();
    return sheet;
}

} // namespace corvane::sheets
