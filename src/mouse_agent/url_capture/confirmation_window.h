// The short window that confirms a web page was given to a preset button: the preset's number, the page's
// title and its address in parentheses, and the preset's icon. It stays up while the capture holds it
// (url_capture.h decides how long) and is closed by the capture.
//
// Backends: RecordedConfirmationWindow (recorded in a file, for sessions without a screen and for tests)
// and DesktopConfirmationWindow (a real window through the agent's desktop presenters). Only `main`
// chooses. No callbacks.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/ui/desktop_presenters.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::mouse_agent {

struct Confirmation {
    int preset = 0;             // 1 to 6
    std::string title;          // UTF-8, already cut for the window
    std::string address;        // UTF-8, in parentheses, already cut for the window
    std::filesystem::path icon; // the preset's icon; empty when the bundle has none
};

class ConfirmationWindow {
public:
    virtual ~ConfirmationWindow() = default;
    virtual void show(const Confirmation& confirmation) = 0;
    // `held_ticks`: how long it was up, in ticks of 1/60 s (for the record).
    virtual void close(int held_ticks) = 0;
};

// Appends to the file "shown" in `folder` (the file the recorded alerts and scripted menus write):
//
//   confirmation preset 2
//     title "Example"
//     address "(https://example.com/)"
//     closed after 180 ticks
//
// Without a folder each confirmation is said on standard error instead. Errors of `create`: the errno's
// code when the file cannot be opened.
class RecordedConfirmationWindow final : public ConfirmationWindow {
public:
    static base::Result<std::unique_ptr<RecordedConfirmationWindow>>
    create(const std::optional<std::filesystem::path>& folder);
    void show(const Confirmation& confirmation) override;
    void close(int held_ticks) override;

private:
    explicit RecordedConfirmationWindow(base::UniqueFd shown) : shown_(std::move(shown)) {}
    void write(const std::string& text);
    base::UniqueFd shown_;
};

// A real window through the desktop presenters (kept up, without buttons, until closed).
class DesktopConfirmationWindow final : public ConfirmationWindow {
public:
    explicit DesktopConfirmationWindow(ui::DesktopPresenters& presenters) : presenters_(presenters) {}
    void show(const Confirmation& confirmation) override;
    void close(int held_ticks) override;

private:
    ui::DesktopPresenters& presenters_;
};

} // namespace corvane::mouse_agent
