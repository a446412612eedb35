/*
 * Keeps one process-wide sink in a function-local static; log_line hands each line to it, or, when
 * it is empty, writes the line plus a newline to standard error and flushes.
 */
#include "platform/base/log.h"

#include <cstdio>
#include <string>
#include <utility>

namespace corvane::base {
namespace {

LogSink& current_sink() {
    static LogSink sink;
    return sink;
}

} // namespace

LogSink set_log_sink(LogSink sink) {
    return std::exchange(current_sink(), std::move(sink));
}

void log_line(std::string_view line) {
    if (const LogSink& sink = current_sink()) {
        sink(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace corvane::base
