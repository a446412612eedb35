/*
 * Reads a script's log in a guarded way. It opens the file without following links and without
 * blocking, checks the open descriptor with fstat so the checks apply to the file actually read,
 * then decodes the bytes with decode_output.
 */
#include "updater/log_file.h"

#include "updater/cmd_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::updater {

std::optional<std::string> read_log_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<size_t>(info.st_size) <= kMaxLogFileBytes) {
        // The file may still grow while it is read: one byte past the limit tells.
        std::string bytes;
        char chunk[16 * 1024];
        bool failed = false;
        while (bytes.size() <= kMaxLogFileBytes) {
            const ssize_t count = ::read(fd, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            // Zero is end of file. A negative count other than EINTR marks the read as failed, and
            // the result is then nothing.
            if (count <= 0) {
                failed = count < 0;
                break;
            }
            bytes.append(chunk, static_cast<size_t>(count));
        }
        if (!failed && bytes.size() <= kMaxLogFileBytes)
            text = decode_output(bytes);
    }
    ::close(fd);
    return text;
}

} // namespace corvane::updater
