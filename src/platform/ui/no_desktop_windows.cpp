// The null desktop backend, for builds without Qt 6.
#include "platform/ui/desktop_windows.h"

namespace corvane::ui {

// Reports that no desktop window backend is built, so callers can check this before trying to
// start one.
bool desktop_windows_built() {
    return false;
}

// Always fails with kDesktopUnavailable and leaves the application untouched.
base::Result<std::unique_ptr<DesktopWindows>> start_desktop_windows(Application&) {
    return base::Error(kDesktopUnavailable,
                       "this build has no Qt 6 windows (install qt6-base-dev and rebuild)");
}

// Always fails, so no file dialog backend exists in this build.
base::Result<std::unique_ptr<OpenPanelBackend>> make_desktop_open_panels() {
    return base::Error(kDesktopUnavailable,
                       "this build has no Qt 6 file dialog (install qt6-base-dev and rebuild)");
}

} // namespace corvane::ui
