// The files through which a test or a demo answers the agent's presenters (scripted_menu_presenter.h,
// menu_extra/scripted_status_bar.h): files the agent creates (mode 0600, never following a link), lines
// the other side appends and the agent reads as they come, and text the agent appends for the reader.
//
// Errors: the errno's code (base::code_for_errno) for a file that cannot be opened, kIoErr when the
// change notification cannot be set up.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::mouse_agent {

base::Result<base::UniqueFd> open_script_file(const std::filesystem::path& file, int flags);

// Appends all of `text`, retrying short writes; a failing write drops the rest.
void append_script_text(int fd, std::string_view text);

// An inotify descriptor that becomes readable when `file` is written.
base::Result<base::UniqueFd> watch_script_file(const std::filesystem::path& file);
// Empties the watch's queue.
void drain_script_watch(int watch);

// The lines appended to a file, each once, trimmed, blank ones skipped. A file cut shorter than what was
// read is read again from its start.
class AppendedLines {
public:
    explicit AppendedLines(base::UniqueFd file) : file_(std::move(file)) {}
    // The next complete line, if one is there.
    std::optional<std::string> next();

private:
    base::UniqueFd file_;
    std::string unread_; // read, not yet a whole line
    off_t read_offset_ = 0;
};

// The files of one presenter: the lines appended to `answers_name` in `folder`, a watch on that file,
// and the shared "shown" file to append to.
struct ScriptFiles {
    AppendedLines answers;
    base::UniqueFd changes;
    base::UniqueFd shown;
};
base::Result<ScriptFiles> open_script_files(const std::filesystem::path& folder, const char* answers_name);

} // namespace corvane::mouse_agent
