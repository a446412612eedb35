// Real windows: the Qt 6 backend of the view model. The model stays the source of truth; this backend
// mirrors every window the application has on screen as native Qt Widgets and hands what the person does
// back to the model through the entry points the test gestures use (a click is `perform_click`, a key
// goes to the window's `handle_key`, a menu choice is `user_chose`), so behaviour is asserted on the
// model alone.
//
// One loop, one thread. `QtDesktop::start` makes the RunLoop wait through Qt (RunLoop::WaitHost): each
// wait first mirrors the model (a setter shows on the next loop turn), then lets Qt's dispatcher sleep on
// the loop's fds, its deadline and Qt's own sources at once, then reports which fds are ready. Modality
// is the loop's own: sheets and dialogs are window- or application-modal Qt dialogs shown with `show`,
// menus pop up with `popup`, and waiting for them is RunLoop::run_until. Nothing here calls a Qt `exec`,
// so no second event loop ever runs and the loop's fd sources and timers keep firing while a window, a
// sheet or a modal dialog is up.
//
// Controls map to Qt widgets: push, check, radio and help buttons; editable text fields (QLineEdit) and
// labels; pop-up and pull-down buttons over model menus with submenus, separators, check marks and
// disabled items; sliders with ticks; progress bars; text views (QTextBrowser, styled runs, links as
// anchors); table and list views (QTableWidget, check-box columns); tab views (a QTabBar over a tab
// frame holding the selected item's view); scroll views (QScrollArea around the document view); split
// views (QSplitter). Boxes and plain views draw themselves through a QPainter-backed Painter and hold the
// mirrors of their subviews; views of other classes (custom views such as graphs and device pictures)
// are drawn whole through that Painter and get clicks as model mouse-downs. What the person does in a
// native widget reaches the model through its user entry points (a link click is `user_clicked_link`, a
// table click `user_clicked`, a tab `user_chose`, a divider drag `set_position_of_divider`, scrolling
// `scroll_to_point`, keys the window's `handle_key`). Frames convert from the model's y-up coordinates.
// Open panels are the desktop's QFileDialog (make_desktop_open_panels, desktop_windows.h), application-
// modal; their windows in the model are not mirrored.
//
// Errors: kNotVisible from `write_png` for a window that is not mirrored. Not thread-safe; the
// application and its run loop must outlive the QtDesktop.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop_windows.h"

#include <filesystem>
#include <memory>

class QWidget;

namespace corvane::ui::qt {

class QtDesktop final : public DesktopWindows {
public:
    // Starts Qt in this process (once; later starts reuse it) and puts it on the application's run loop.
    // QT_QPA_PLATFORM=offscreen draws without a display.
    static base::Result<std::unique_ptr<QtDesktop>> start(Application& application);
    ~QtDesktop() override;
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    // Mirrors the model now (each loop turn does it before it waits).
    void sync() override;

    // The Qt widget showing a view or a window, or null while it is not mirrored.
    [[nodiscard]] QWidget* widget_for(const View& view) const;
    [[nodiscard]] QWidget* widget_for(const Window& window) const;

    // Renders a mirrored window's content, as Qt draws it, to a PNG file at `scale` pixels per point.
    base::Status write_png(const Window& window, const std::filesystem::path& file,
                           double scale = 2.0) override;

    struct Impl;

private:
    explicit QtDesktop(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::ui::qt
