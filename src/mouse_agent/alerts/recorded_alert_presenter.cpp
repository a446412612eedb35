/*
 * Records each alert as lines appended to a file named "shown" in a chosen folder. Without a
 * folder, it reports the alert on standard error and treats it as dismissed at once.
 * run_note_alert never waits in either case.
 */
#include "mouse_agent/alerts/recorded_alert_presenter.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::mouse_agent {
namespace {

// One line per text, whatever the text holds.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // A quote or backslash gets a backslash before it and a newline becomes \n, so the text
        // say "hi" is written as "say \"hi\"".
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

} // namespace

base::Result<std::unique_ptr<RecordedAlertPresenter>>
RecordedAlertPresenter::create(const std::optional<std::filesystem::path>& folder) {
    // Without a folder the presenter holds an invalid descriptor, which run_note_alert takes to
    // mean standard error.
    if (!folder)
        return std::unique_ptr<RecordedAlertPresenter>(new RecordedAlertPresenter(base::UniqueFd()));
    const std::filesystem::path file = *folder / "shown";
    // O_APPEND keeps earlier records, O_NOFOLLOW refuses a symbolic link at the name, and mode
    // 0600 applies only when the file is created.
    base::UniqueFd shown(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!shown.valid()) {
        // errno is copied at once, so both the code and the message describe the open's failure.
        const int error = errno;
        return base::Error(base::code_for_errno(error),
                           "cannot open " + file.string() + ": " + std::strerror(error));
    }
    return std::unique_ptr<RecordedAlertPresenter>(new RecordedAlertPresenter(std::move(shown)));
}

void RecordedAlertPresenter::run_note_alert(const NoteAlertText& alert) {
    if (!shown_.valid()) {
        std::fprintf(stderr, "TrackDeck Background: no screen for alerts; the alert %s was dismissed\n",
                     quoted(alert.title).c_str());
        std::fflush(stderr);
        return;
    }
    const std::string text =
        "alert " + quoted(alert.title) + "\n  message " + quoted(alert.message) + "\n  dismissed\n";
    std::size_t written = 0;
    // Loops until the whole record is written: a short write continues from its offset and EINTR
    // retries. Any other failure, or a zero count, abandons the rest without a message.
    while (written < text.size()) {
        const ssize_t count = write(shown_.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

} // namespace corvane::mouse_agent
