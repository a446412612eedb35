// The alert presenter of a session without a screen: every alert is dismissed at once and recorded,
// appended to the file `shown` in the folder given (the same file the scripted menus write, so menus and
// alerts read in the order they came):
//
//   alert "The battery of your Wheel Mouse is low"
//     message "Replace the batteries soon so that the device keeps working."
//     dismissed
//
// Without a folder each alert is said on standard error instead ("TrackDeck Background: no screen for
// alerts; the alert "..." was dismissed"). The file is created (mode 0600) when missing and opened
// without following links. No callbacks.
#pragma once

#include "mouse_agent/alerts/alert_presenter.h"
#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::mouse_agent {

class RecordedAlertPresenter final : public AlertPresenter {
public:
    // Errors: the errno's code when the file cannot be opened.
    static base::Result<std::unique_ptr<RecordedAlertPresenter>>
    create(const std::optional<std::filesystem::path>& folder);

    void run_note_alert(const NoteAlertText& alert) override;

private:
    explicit RecordedAlertPresenter(base::UniqueFd shown) : shown_(std::move(shown)) {}
    base::UniqueFd shown_; // not open: standard error
};

} // namespace corvane::mouse_agent
