// Built into each desktop backend (the null one and Qt's), beside its start_desktop_windows.
#include "platform/ui/desktop_windows.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::ui {

UiBackendChoice choose_program_backend(std::optional<std::string_view> screenshots_option) {
    // Only a headless choice is upgraded, and only when desktop windows are built and a
    // screenshots option was given; the option's text only feeds the description.
    UiBackendChoice choice = choose_ui_backend_from_environment(desktop_windows_built());
    if (screenshots_option && choice.backend == UiBackend::Headless && desktop_windows_built()) {
        // The overwrite flag 0 keeps any QT_QPA_PLATFORM already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        choice = {UiBackend::Desktop,
                  "ui: desktop (Qt offscreen, for " + std::string(*screenshots_option) + ")"};
    }
    // Every path reaches this line, so the choice is always announced on stderr.
    std::fprintf(stderr, "%s\n", choice.description.c_str());
    return choice;
}

std::unique_ptr<DesktopWindows> start_program_windows(Application& application, const UiBackendChoice& choice,
                                                      std::string_view program) {
    // Null means the caller runs headless. A failed start also yields null after reporting it,
    // never an error.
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

bool write_program_screenshot(DesktopWindows& desktop, const Window& window,
                              const std::filesystem::path& file, double scale, std::string_view program) {
    // Both outcomes are logged to stderr with the program name; the caller gets only whether the
    // write succeeded.
    desktop.sync();
    const base::Status written = desktop.write_png(window, file, scale);
    if (written.ok())
        std::fprintf(stderr, "%.*s: screenshot %s\n", static_cast<int>(program.size()), program.data(),
                     file.c_str());
    else
        std::fprintf(stderr, "%.*s: screenshot %s failed: %s\n", static_cast<int>(program.size()),
                     program.data(), file.c_str(), written.error().context().c_str());
    return written.ok();
}

} // namespace corvane::ui
