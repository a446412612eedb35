// The port through which the agent shows a note alert and waits until it is dismissed (the low-battery
// alerts). Backends: RecordedAlertPresenter (recorded_alert_presenter.h) for sessions without a screen
// and for tests and demos; DesktopAlertPresenter (desktop_alert_presenter.h), a real alert window through
// the desktop presenters plug-in. Only `main` chooses.
//
// `run_note_alert` blocks its caller until the alert is dismissed; a backend may run the loop nested
// while it waits (the calling registration stays out of the nested runs, so driver events that arrive
// meanwhile stay queued in the driver). No other callbacks.
#pragma once

#include <string>

namespace corvane::mouse_agent {

struct NoteAlertText {
    std::string title;
    std::string message;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void run_note_alert(const NoteAlertText& alert) = 0;
};

} // namespace corvane::mouse_agent
