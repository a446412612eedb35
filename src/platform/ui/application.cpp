/*
 * Holds the process-wide UI state (the screens, the main and key windows held weakly, the list of
 * on-screen windows and the stack of modal dialogs) and presents sheets, dialogs and open panels.
 * begin_sheet and begin_dialog record a presentation on the window itself (presentation_,
 * sheet_parent_, end_handler_ and the parent's attached_sheet_), order it front and make it key.
 * end_sheet undoes that record, hands the key back and then calls the end handler.
 * run_modal_for_window wraps begin_dialog in a nested run of the loop, and stop_modal ends
 * whichever dialog is front-most; Window, as a friend, reports ordering and closing through
 * window_ordered and window_closed.
 */
#include "platform/ui/application.h"

#include "platform/ui/errors.h"
#include "platform/ui/open_panel.h"

#include <algorithm>

namespace corvane::ui {
namespace {

// Names a window in error texts as its class name followed by its title in double quotes.
std::string describe(const Window& window) {
    return std::string(window.class_name()) + " \"" + window.title() + "\"";
}

} // namespace

// The default is one 1440 by 900 screen whose visible frame is 22 points shorter.
Application::Application(runloop::RunLoop& loop, const TextMetrics& metrics, OpenPanelBackend& open_panels)
    : loop_(loop), metrics_(metrics),
      open_panels_(open_panels), screens_{{{0, 0, 1440, 900}, {0, 0, 1440, 878}}} {}

Application::~Application() = default;

// An empty list is ignored, so screens_ is never empty and screen_of can always fall back to
// front().
void Application::set_screens(std::vector<Screen> screens) {
    if (!screens.empty())
        screens_ = std::move(screens);
}

// Picks the screen with the largest overlap; the strict comparison keeps the earlier screen on a
// tie, and a window that overlaps no screen gets the first. Example: a window at x 1400 and 100
// wide, on screens at x 0 and x 1440 of equal height, overlaps 40 and 60, so the second wins.
const Screen& Application::screen_of(const Window& window) const {
    const Screen* best = &screens_.front();
    double best_area = 0;
    for (const Screen& screen : screens_) {
        const Rect common = intersection(screen.frame, window.frame());
        const double area = common.width * common.height;
        if (area > best_area) {
            best_area = area;
            best = &screen;
        }
    }
    return *best;
}

// A weak pointer makes a destroyed window read back as null, and so does a window not owned by a
// shared pointer, whose weak_from_this is already expired.
void Application::set_main_window(Window* window) {
    main_ = window ? window->weak_from_this() : std::weak_ptr<Window>();
}

void Application::set_key_window(Window* window) {
    key_ = window ? window->weak_from_this() : std::weak_ptr<Window>();
}

// Main and key are cleared only when they point at this very window.
void Application::window_closed(Window& window) {
    if (main_window() == &window)
        main_.reset();
    if (key_window() == &window)
        key_.reset();
}

void Application::window_ordered(Window& window) {
    // Drops expired entries and this window's old entry first, so a window brought up again moves
    // to the end and a hidden one leaves the list.
    std::erase_if(on_screen_, [&](const std::weak_ptr<Window>& held) {
        auto shown = held.lock();
        return !shown || shown.get() == &window;
    });
    // A window made outside a shared pointer cannot be held; backends see only shared ones.
    if (window.is_visible() && !window.weak_from_this().expired())
        on_screen_.push_back(window.weak_from_this());
}

std::vector<std::shared_ptr<Window>> Application::on_screen_windows() const {
    std::vector<std::shared_ptr<Window>> windows;
    // Skips entries that have since died or are no longer visible.
    for (const auto& held : on_screen_)
        if (auto window = held.lock(); window && window->is_visible())
            windows.push_back(std::move(window));
    return windows;
}

base::Status Application::begin_sheet(std::shared_ptr<Window> sheet, Window& parent, SheetEndHandler on_end) {
    // All checks come before any state changes, so a refused sheet leaves the sheet, the parent
    // and the key window as they were.
    if (!sheet || sheet.get() == &parent)
        return base::Error(base::kParamErr, "begin_sheet: a window cannot be its own sheet");
    if (sheet->presentation_ != Presentation::None)
        return base::Error(kWindowBusy, describe(*sheet) + " is already up as a " +
                                            std::string(to_string(sheet->presentation_)));
    if (parent.attached_sheet_)
        return base::Error(kWindowBusy,
                           describe(parent) + " already has a sheet, " + describe(*parent.attached_sheet_));
    if (!parent.is_visible())
        return base::Error(kNotVisible, describe(parent) + " is not on screen");
    sheet->presentation_ = Presentation::Sheet;
    sheet->sheet_parent_ = &parent;
    sheet->end_handler_ = std::move(on_end);
    parent.attached_sheet_ = sheet;
    sheet->order_front();
    set_key_window(sheet.get());
    return {};
}

base::Status Application::begin_dialog(std::shared_ptr<Window> dialog, SheetEndHandler on_end) {
    if (!dialog)
        return base::Error(base::kParamErr, "begin_dialog: no window");
    if (dialog->presentation_ != Presentation::None)
        return base::Error(kWindowBusy, describe(*dialog) + " is already up as a " +
                                            std::string(to_string(dialog->presentation_)));
    // dialogs_ works as a stack: the newest dialog, at the back, is the one modal_window reports.
    dialog->presentation_ = Presentation::Dialog;
    dialog->end_handler_ = std::move(on_end);
    dialog->order_front();
    set_key_window(dialog.get());
    dialogs_.push_back(std::move(dialog));
    return {};
}

base::Status Application::end_sheet(Window& window, int32_t return_code) {
    if (window.presentation_ == Presentation::None)
        return base::Error(kNotPresented, describe(window) + " is not up as a sheet or dialog");
    // Holds the window alive for the rest of the call, because erasing it from dialogs_ or
    // detaching it from its parent may drop its last other owner.
    auto keep = window.shared_from_this();
    Window* back_to = nullptr;
    if (window.presentation_ == Presentation::Sheet) {
        back_to = window.sheet_parent_;
        if (back_to)
            back_to->attached_sheet_.reset();
        window.sheet_parent_ = nullptr;
    } else {
        dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(),
                                      [&](const auto& dialog) { return dialog.get() == &window; }),
                       dialogs_.end());
        // The key goes to the dialog now on top, or to the main window once no dialog is left.
        back_to = dialogs_.empty() ? main_window() : dialogs_.back().get();
    }
    window.presentation_ = Presentation::None;
    // The key moves only when this window still has it; a key set elsewhere in the meantime stays.
    if (key_window() == &window)
        set_key_window(back_to);
    // The handler is taken out and the presentation already cleared before it runs, so it may
    // begin a new sheet or dialog on the same windows.
    SheetEndHandler handler = std::move(window.end_handler_);
    window.end_handler_ = nullptr;
    if (handler)
        handler(return_code);
    return {};
}

Window* Application::modal_window() const {
    return dialogs_.empty() ? nullptr : dialogs_.back().get();
}

base::Status Application::check_user_access(const Window& window) const {
    if (!window.is_visible())
        return base::Error(kNotVisible, describe(window) + " is not on screen");
    if (window.attached_sheet_)
        return base::Error(kBlocked, describe(window) + " has a sheet, " + describe(*window.attached_sheet_));
    if (const Window* modal = modal_window()) {
        // A window is reachable under a modal dialog only when its chain of sheet parents ends at
        // that dialog: a sheet on the dialog passes, while the main window, whose root is itself,
        // gets kBlocked.
        const Window* root = &window;
        while (root->sheet_parent_)
            root = root->sheet_parent_;
        if (root != modal)
            return base::Error(kBlocked, "the modal dialog " + describe(*modal) + " keeps the user from " +
                                             describe(window));
    }
    return {};
}

base::Result<int32_t> Application::run_modal_for_window(std::shared_ptr<Window> window) {
    if (!window)
        return base::Error(base::kParamErr, "run_modal_for_window: no window");
    struct Outcome {
        bool ended = false;
        int32_t code = 0;
    };
    // Shared so that the handler, which the window keeps, never writes into a dead frame if it
    // runs after this call returns.
    auto outcome = std::make_shared<Outcome>();
    CORVANE_TRY(begin_dialog(window, [outcome](int32_t code) {
        outcome->ended = true;
        outcome->code = code;
    }));
    // run_until also returns when the loop can make no more progress, which is why ended is tested
    // again.
    loop_.run_until([&] { return outcome->ended; });
    if (outcome->ended)
        return outcome->code;
    (void)end_sheet(*window, kModalAbandoned);
    return base::Error(kModalAbandoned, describe(*window) + ": nothing left could end the modal run");
}

base::Status Application::stop_modal(int32_t code) {
    Window* modal = modal_window();
    if (!modal)
        return base::Error(kNotPresented, "stop_modal: no modal dialog is up");
    return end_sheet(*modal, code);
}

std::shared_ptr<OpenPanel> Application::make_open_panel() {
    return std::make_shared<OpenPanel>(*this);
}

base::Status Application::begin_open_panel(std::shared_ptr<OpenPanel> panel, Window* parent,
                                           SheetEndHandler on_end) {
    if (!panel)
        return base::Error(base::kParamErr, "begin_open_panel: no panel");
    // The backend is told of the panel only after it has come up as a sheet or dialog.
    if (parent)
        CORVANE_TRY(begin_sheet(panel, *parent, std::move(on_end)));
    else
        CORVANE_TRY(begin_dialog(panel, std::move(on_end)));
    open_panels_.present(panel);
    return {};
}

} // namespace corvane::ui
