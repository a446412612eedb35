/*
 * Maps the agent's alert text onto a toolkit note alert, with the title as its message and the
 * message as its informative text, and returns once the presenters finish running it.
 */
#include "mouse_agent/alerts/desktop_alert_presenter.h"

namespace corvane::mouse_agent {

void DesktopAlertPresenter::run_note_alert(const NoteAlertText& alert) {
    ui::NoteAlert note;
    note.message = alert.title;
    note.informative = alert.message;
    note.icon = icon_;
    (void)desktop_.run_note_alert(note);
}

} // namespace corvane::mouse_agent
