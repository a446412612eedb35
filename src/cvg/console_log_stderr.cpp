#include "cvg/console_log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvane::cvg {

void StderrConsoleLog::write_line(std::string_view sender, std::string_view text) {
    std::string line;
    line.reserve(sender.size() + text.size() + 24);
    line.append(sender);
    line += '[';
    line += std::to_string(getpid());
    line += "]: ";
    line.append(text);
    line += '\n';
    const char* cursor = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, cursor, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a console that cannot be written loses the line; diagnostics never fail their caller
        cursor += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace corvane::cvg
