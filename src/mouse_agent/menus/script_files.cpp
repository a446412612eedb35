/*
 * Opens, watches and reads the script files. open_script_file creates a file when it is missing,
 * and watch_script_file sets an inotify watch whose queue drain_script_watch empties.
 * AppendedLines reads new bytes with pread from its own offset and hands out only complete lines.
 * open_script_files opens the answers file for reading, then the shown file for appending, then a
 * watch on the answers file, and returns the first error it meets.
 */
#include "mouse_agent/menus/script_files.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvane::mouse_agent {
namespace {

std::string trimmed(std::string_view text) {
    // Strips spaces, tabs and carriage returns, so lines written with CRLF endings read the same.
    // A line made only of these becomes empty.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

base::Result<base::UniqueFd> open_script_file(const std::filesystem::path& file, int flags) {
    // O_CREAT lets the agent open an answers file before the other side has written anything. Mode
    // 0600 applies only when the file is created here.
    base::UniqueFd fd(::open(file.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        return base::Error(base::code_for_errno(error),
                           "cannot open " + file.string() + ": " + std::strerror(error));
    }
    return fd;
}

void append_script_text(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(fd, text.data() + written, text.size() - written);
        // EINTR is retried. Any other error, or a write of zero bytes, returns with the rest
        // unwritten.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

base::Result<base::UniqueFd> watch_script_file(const std::filesystem::path& file) {
    base::UniqueFd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!changes.valid() || inotify_add_watch(changes.get(), file.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0)
        return base::Error(base::kIoErr, "cannot watch " + file.string() + ": " + std::strerror(errno));
    return changes;
}

void drain_script_watch(int watch) {
    std::array<char, 4096> buffer;
    // The watch is non-blocking, so once the queue is empty read returns -1 instead of waiting,
    // and the loop ends.
    while (read(watch, buffer.data(), buffer.size()) > 0) {
    }
}

base::Result<ScriptFiles> open_script_files(const std::filesystem::path& folder, const char* answers_name) {
    auto answers = open_script_file(folder / answers_name, O_RDONLY);
    if (!answers)
        return answers.error();
    auto shown = open_script_file(folder / "shown", O_WRONLY | O_APPEND);
    if (!shown)
        return shown.error();
    auto changes = watch_script_file(folder / answers_name);
    if (!changes)
        return changes.error();
    return ScriptFiles{AppendedLines(std::move(*answers)), std::move(*changes), std::move(*shown)};
}

std::optional<std::string> AppendedLines::next() {
    struct stat status {};
    // A file now smaller than the read offset was truncated or replaced. Reading restarts at 0 and
    // any partial line is dropped.
    if (fstat(file_.get(), &status) == 0 && status.st_size < read_offset_) {
        read_offset_ = 0;
        unread_.clear();
    }
    std::array<char, 4096> buffer;
    for (;;) {
        // pread reads at read_offset_ without moving the descriptor's own position. The loop keeps
        // reading until end of file or an error.
        const ssize_t count = pread(file_.get(), buffer.data(), buffer.size(), read_offset_);
        if (count <= 0)
            break;
        unread_.append(buffer.data(), static_cast<std::size_t>(count));
        read_offset_ += count;
    }
    for (;;) {
        // Example: with unread text "pick 2", newline, blank line, newline, "foo", this call
        // returns "pick 2". The next call skips the blank line and keeps "foo" until its newline
        // arrives.
        const auto end = unread_.find('\n');
        if (end == std::string::npos)
            return std::nullopt;
        std::string line = trimmed(std::string_view(unread_).substr(0, end));
        unread_.erase(0, end + 1);
        if (!line.empty())
            return line;
    }
}

} // namespace corvane::mouse_agent
