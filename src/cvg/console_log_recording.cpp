/*
 * Records each line's text under the mutex and drops the sender; lines returns a copy taken under
 * the same lock.
 */
#include "cvg/console_log.h"

namespace corvane::cvg {

void RecordingConsoleLog::write_line(std::string_view, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
}

std::vector<std::string> RecordingConsoleLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void RecordingConsoleLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace corvane::cvg
