// Which window backend a program uses: real windows (Qt) when a display is reachable (DISPLAY or
// WAYLAND_DISPLAY set and not empty) and CORVANE_UI is not "headless", otherwise the headless model
// alone. The choice is made once by `main`, which writes `description` as the first line of its standard
// error, so a person can tell at once why no window appeared. Pure functions; nothing calls back.
#pragma once

#include <string>

namespace corvane::ui {

enum class UiBackend { Headless, Desktop };

struct UiBackendChoice {
    UiBackend backend = UiBackend::Headless;
    // "ui: desktop (Qt on DISPLAY :0)", "ui: headless (CORVANE_UI=headless)", ...
    std::string description;
};

// From the three variables' values (null when unset). `desktop_built` says whether this build has the
// desktop backend at all.
UiBackendChoice choose_ui_backend(const char* display, const char* wayland_display, const char* corvane_ui,
                                  bool desktop_built);
// The same from the process's environment.
UiBackendChoice choose_ui_backend_from_environment(bool desktop_built);

} // namespace corvane::ui
