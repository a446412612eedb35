// The application: the one object that holds the user interface's process-wide state (the platform's
// shared application), made by `main` and passed to whoever needs it. It knows the run loop (timers
// come from there), the text metrics, the notification centre, the screens, the main and key windows,
// and it presents sheets, modal dialogs and open panels.
//
// Sheets and dialogs. `begin_sheet` attaches a window to a parent window that is on screen and has no
// sheet; a second sheet on a window that has one is refused (kWindowBusy), and so is a window that is
// already up. `begin_dialog` shows a window as a free-standing modal dialog. `end_sheet` ends either:
// it detaches the window (the parent is free for another sheet at once), then calls the end handler
// with the return code, synchronously (that is the platform's contract for ending a sheet); the window
// stays on screen until its owner orders it out. While a window has a sheet, the user cannot reach it;
// while a dialog is up, the user can reach only that dialog and its sheets (`check_user_access`).
//
// `run_modal_for_window` shows a dialog and runs the run loop nested until `stop_modal` (or the dialog's
// end); when the loop can make no more progress (nothing registered could end it) it ends the dialog
// and answers kModalAbandoned instead of waiting for ever.
//
// Open panels go through the OpenPanelBackend port given at construction (only `main` chooses the
// backend). The backend is told of a panel after it is up and answers later through `OpenPanel::finish`.
//
// Callbacks: end handlers run from `end_sheet` (and from whatever calls it: a gesture, a backend's answer,
// `stop_modal`); nothing else here calls back. Not thread-safe.
#pragma once

#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/geometry.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"

#include <memory>
#include <vector>

namespace corvane::ui {

class OpenPanel;
class OpenPanelBackend;

struct Screen {
    Rect frame;
    Rect visible_frame; // without the menu bar and the dock
};

class Application {
public:
    Application(runloop::RunLoop& loop, const TextMetrics& metrics, OpenPanelBackend& open_panels);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    [[nodiscard]] runloop::RunLoop& run_loop() const { return loop_; }
    [[nodiscard]] const TextMetrics& text_metrics() const { return metrics_; }
    [[nodiscard]] NotificationCenter& notification_center() { return notifications_; }

    // One 1440 by 900 screen with a 22-point menu bar unless set.
    [[nodiscard]] const std::vector<Screen>& screens() const { return screens_; }
    void set_screens(std::vector<Screen> screens);
    // The screen that holds most of the window (the first when none does).
    [[nodiscard]] const Screen& screen_of(const Window& window) const;

    // Whether every control takes the focus (the platform's full keyboard access; off by default, so
    // only text and lists do).
    [[nodiscard]] bool full_keyboard_access() const { return full_keyboard_access_; }
    void set_full_keyboard_access(bool value) { full_keyboard_access_ = value; }

    // The windows on screen, in the order they came up (a window brought up again moves to the end). A
    // real-window backend mirrors these.
    [[nodiscard]] std::vector<std::shared_ptr<Window>> on_screen_windows() const;

    [[nodiscard]] Window* main_window() const { return main_.lock().get(); }
    void set_main_window(Window* window);
    [[nodiscard]] Window* key_window() const { return key_.lock().get(); }
    void set_key_window(Window* window);

    base::Status begin_sheet(std::shared_ptr<Window> sheet, Window& parent, SheetEndHandler on_end);
    base::Status begin_dialog(std::shared_ptr<Window> dialog, SheetEndHandler on_end);
    // kNotPresented when the window is neither attached as a sheet nor up as a dialog.
    base::Status end_sheet(Window& window, int32_t return_code);
    // The front-most modal dialog, or null.
    [[nodiscard]] Window* modal_window() const;
    // Whether the user can work the window now: on screen (kNotVisible), without a sheet and not behind
    // a modal dialog (kBlocked).
    [[nodiscard]] base::Status check_user_access(const Window& window) const;

    base::Result<int32_t> run_modal_for_window(std::shared_ptr<Window> window);
    // Ends the front-most modal dialog with `code`; kNotPresented when there is none.
    base::Status stop_modal(int32_t code);

    [[nodiscard]] std::shared_ptr<OpenPanel> make_open_panel();
    // As a sheet on `parent`, or as a modal dialog when `parent` is null.
    base::Status begin_open_panel(std::shared_ptr<OpenPanel> panel, Window* parent, SheetEndHandler on_end);

private:
    friend class Window;
    void window_closed(Window& window);
    void window_ordered(Window& window);

    runloop::RunLoop& loop_;
    const TextMetrics& metrics_;
    OpenPanelBackend& open_panels_;
    NotificationCenter notifications_;
    std::vector<Screen> screens_;
    bool full_keyboard_access_ = false;
    std::weak_ptr<Window> main_;
    std::weak_ptr<Window> key_;
    std::vector<std::shared_ptr<Window>> dialogs_;
    std::vector<std::weak_ptr<Window>> on_screen_;
};

} // namespace corvane::ui
