// Which window backend a program uses: real windows (Qt) when a display is reachable (DISPLAY or
// WAYLAND_DISPLAY set and not empty, and its server accepting a connection) and CORVANE_UI is not
// "headless", otherwise the headless model alone. The choice is made once by `main`, which writes
// `description` as the first line of its standard error, so a person can tell at once why no window appeared.
// Pure functions; nothing calls back.
#pragma once

#include <optional>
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
// The same from the process's environment, and with the display's server tried: Qt ends the process when
// it cannot reach the display it was given, so a display nothing answers on counts as none. Not tried when
// QT_QPA_PLATFORM names a platform that needs no display server (offscreen, for one).
UiBackendChoice choose_ui_backend_from_environment(bool desktop_built);

// Why Qt could not reach the display server the environment names (it would end the process), or nothing
// when it can, or when QT_QPA_PLATFORM names a platform that needs no server.
std::optional<std::string> display_unreachable_from_environment();

// Whether the display server named by WAYLAND_DISPLAY (a socket path, or a name in `runtime_dir`) or,
// without it, DISPLAY ("[host]:number[.screen]": the local socket, abstract or in /tmp/.X11-unix, or
// TCP port 6000 + number on the host) accepts a connection within about a second.
bool display_answers(const char* display, const char* wayland_display, const char* runtime_dir);

} // namespace corvane::ui
