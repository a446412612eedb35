/*
 * Shows the confirmation of a preset's captured address in one of two ways.
 * RecordedConfirmationWindow appends a text account of each show and close to `shown` in a folder,
 * or to standard error when no folder was given. DesktopConfirmationWindow puts the preset, title
 * and address in an info panel through the presenters.
 */
#include "mouse_agent/url_capture/confirmation_window.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvane::mouse_agent {
namespace {

// Escapes quotes and backslashes and turns a newline into \n, so each field stays on its own line.
// For example, the text a"b comes out as "a\"b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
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

base::Result<std::unique_ptr<RecordedConfirmationWindow>>
RecordedConfirmationWindow::create(const std::optional<std::filesystem::path>& folder) {
    // No folder leaves the descriptor invalid, which makes write fall back to standard error.
    if (!folder)
        return std::unique_ptr<RecordedConfirmationWindow>(new RecordedConfirmationWindow(base::UniqueFd()));
    const std::filesystem::path file = *folder / "shown";
    // O_APPEND keeps what was already written, O_NOFOLLOW refuses a link at the file name, and
    // O_CREAT makes a missing file with mode 0600.
    base::UniqueFd shown(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!shown.valid()) {
        // errno is copied first, because building the message string may change it.
        const int error = errno;
        return base::Error(base::code_for_errno(error),
                           "cannot open " + file.string() + ": " + std::strerror(error));
    }
    return std::unique_ptr<RecordedConfirmationWindow>(new RecordedConfirmationWindow(std::move(shown)));
}

void RecordedConfirmationWindow::write(const std::string& text) {
    if (!shown_.valid()) {
        std::fputs(("TrackDeck Background: no screen; " + text).c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    std::size_t written = 0;
    // write may take only part of the text, so this loops until every byte is out. EINTR retries,
    // while an error or a zero count drops the rest without a report.
    while (written < text.size()) {
        const ssize_t count = ::write(shown_.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

void RecordedConfirmationWindow::show(const Confirmation& confirmation) {
    write("confirmation preset " + std::to_string(confirmation.preset) + "\n  title " +
          quoted(confirmation.title) + "\n  address " + quoted(confirmation.address) + "\n");
}

void RecordedConfirmationWindow::close(int held_ticks) {
    write("  closed after " + std::to_string(held_ticks) + " ticks\n");
}

void DesktopConfirmationWindow::show(const Confirmation& confirmation) {
    ui::InfoPanel panel;
    panel.lines = {"Preset " + std::to_string(confirmation.preset), confirmation.title, confirmation.address};
    panel.icon = confirmation.icon;
    if (!presenters_.show_info_panel(panel)) {
        std::fprintf(stderr, "TrackDeck Background: the desktop cannot show the confirmation of preset %d\n",
                     confirmation.preset);
        std::fflush(stderr);
    }
}

// Only the recorded form writes held_ticks; the panel is simply hidden.
void DesktopConfirmationWindow::close(int) {
    presenters_.hide_info_panel();
}

} // namespace corvane::mouse_agent
