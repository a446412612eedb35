// Real windows for the view model, as a port: `start_desktop_windows` puts the model's on-screen windows
// on the desktop through the build's backend (Qt 6 Widgets, platform/ui_qt/qt_desktop.h) and shares the
// application's run loop with it. A build without Qt links the null backend, which refuses to start
// (kDesktopUnavailable) and says so; only `main` chooses (backend_choice.h tells when to try).
#pragma once

#include "platform/base/result.h"
#include "platform/ui/application.h"
#include "platform/ui/backend_choice.h"
#include "platform/ui/open_panel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane::ui {

inline constexpr int32_t kDesktopUnavailable = -4980;

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;
    // Mirrors the model now (each loop turn does it before it waits).
    virtual void sync() = 0;
    // Renders a mirrored window's content as the desktop draws it to a PNG file.
    virtual base::Status write_png(const Window& window, const std::filesystem::path& file, double scale) = 0;
};

// Whether this build has a desktop backend.
bool desktop_windows_built();
base::Result<std::unique_ptr<DesktopWindows>> start_desktop_windows(Application& application);
// Open panels as the desktop's file dialog, for the Application a program makes before it starts the
// desktop windows. The dialog answers through OpenPanel::finish, from the run loop.
base::Result<std::unique_ptr<OpenPanelBackend>> make_desktop_open_panels();

// What a program with windows does first: chooses its backend and writes the choice as the first line of
// standard error. With `screenshots_option` (the option that asks for screenshots, named in the line) a
// headless choice in a build with Qt becomes Qt offscreen, so that the screenshots can be drawn.
UiBackendChoice choose_program_backend(std::optional<std::string_view> screenshots_option = std::nullopt);
// Real windows for `application` when `choice` asks for them; none otherwise, or when they cannot start,
// which is said on standard error ("<program>: no real windows (...); it runs headless").
std::unique_ptr<DesktopWindows> start_program_windows(Application& application, const UiBackendChoice& choice,
                                                      std::string_view program);

// Draws `window` as the desktop shows it into the PNG `file` and says on standard error, after
// "<program>: ", that it did ("screenshot FILE") or why it could not.
bool write_program_screenshot(DesktopWindows& desktop, const Window& window,
                              const std::filesystem::path& file, double scale, std::string_view program);

} // namespace corvane::ui
