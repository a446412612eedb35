// The alert presenter of a desktop session: a real note alert through the desktop presenters plug-in
// (platform/ui/desktop_presenters.h), which runs the agent's loop nested until it is dismissed. The
// presenters must outlive this object. No callbacks.
#pragma once

#include "mouse_agent/alerts/alert_presenter.h"
#include "platform/ui/desktop_presenters.h"

#include <filesystem>

namespace corvane::mouse_agent {

class DesktopAlertPresenter final : public AlertPresenter {
public:
    // `icon`: the alert's icon file; the toolkit's note icon when empty.
    DesktopAlertPresenter(ui::DesktopPresenters& desktop, std::filesystem::path icon)
        : desktop_(desktop), icon_(std::move(icon)) {}
    void run_note_alert(const NoteAlertText& alert) override;

private:
    ui::DesktopPresenters& desktop_;
    std::filesystem::path icon_;
};

} // namespace corvane::mouse_agent
