/*
 * Writes log messages to a stream, putting a prefix before each line. The prefix holds the local
 * time with milliseconds, the process name and the process id, and is built once per message from
 * the injected clock. Verbose messages pass only when the log's verbosity is Verbose.
 */
#include "tools/kxdevicesetup/system_log.h"

#include <cstdio>
#include <ctime>
#include <ostream>

namespace corvane::kxdevicesetup {

SystemLog::SystemLog(std::ostream& stream, std::string process_name, long process_id, WallClock now)
    : stream_(stream), process_name_(std::move(process_name)), process_id_(process_id), now_(std::move(now)) {
}

std::string SystemLog::prefix() const {
    using namespace std::chrono;
    const auto time = now_();
    const auto since_epoch = time.time_since_epoch();
    auto whole_seconds = duration_cast<seconds>(since_epoch);
    // Before the epoch, duration_cast truncates toward zero: -1.5 s gives -1 s and -500 ms, which
    // the lines below turn into -2 s and 500 ms.
    auto milliseconds_part = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
    if (milliseconds_part < 0) {
        whole_seconds -= seconds(1);
        milliseconds_part += 1000;
    }
    const time_t seconds_value = static_cast<time_t>(whole_seconds.count());
    struct tm local {};
    // If localtime_r fails, this zero date stays, so the prefix keeps its shape.
    char date[64] = "0000-00-00 00:00:00";
    if (localtime_r(&seconds_value, &local) != nullptr) {
        std::snprintf(date, sizeof date, "%04lld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long long>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(milliseconds_part));
    return std::string(date) + fraction + " " + process_name_ + "[" + std::to_string(process_id_) + "]:";
}

void SystemLog::message(std::string_view text) {
    const std::string line_prefix = prefix();
    std::string lines;
    size_t start = 0;
    // Splits at line feeds. "a\n\nb" gives three lines, the middle one only the prefix. A final
    // line feed adds no extra line, because start then reaches the end.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        lines += line_prefix;
        if (!line.empty()) {
            lines += ' ';
            lines += line;
        }
        lines += '\n';
        start = end + 1;
    }
    if (text.empty())
        lines = line_prefix + "\n";
    stream_ << lines << std::flush;
}

void SystemLog::verbose_message(std::string_view text) {
    if (verbose())
        message(text);
}

} // namespace corvane::kxdevicesetup
