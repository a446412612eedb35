// Built into each desktop backend (the null one and Qt's), beside its start_desktop_windows.
#include "platform/ui/desktop_windows.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::ui {

UiBackendChoice choose_program_backend(std::optional<std::string_view> screenshots_option) {
    UiBackendChoice choice = choose_ui_backend_from_environment(desktop_windows_built());
    if (screenshots_option && choice.backend == UiBackend::Headless && desktop_windows_built()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        choice = {UiBackend::Desktop,
                  "ui: desktop (Qt offscreen, for " + std::string(*screenshots_option) + ")"};
    }
    std::fprintf(stderr, "%s\n", choice.description.c_str());
    return choice;
}

std::unique_ptr<DesktopWindows> start_program_windows(Application& application, const UiBackendChoice& choice,
                                                      std::string_view program) {
    if (choice.backend != UiBackend::Desktop)
        return nullptr;
    auto started = start_desktop_windows(application);
    if (!started.ok()) {
        std::fprintf(stderr, "%.*s: no real windows (%s); it runs headless\n",
                     static_cast<int>(program.size()), program.data(), started.error().context().c_str());
        return nullptr;
    }
    return std::move(*started);
}

} // namespace corvane::ui
