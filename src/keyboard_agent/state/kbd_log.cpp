/*
 * Formats printf-style messages, drops those above the print level and hands the text, titled when
 * asked, to the sink; every public print form funnels through vprint. The level keeps its default
 * until updateKbdPrintLevel reads the preference, and set_sink can replace the standard-error
 * writer.
 */
#include "keyboard_agent/state/kbd_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace corvane::keyboard_agent {

KbdLog::KbdLog(agent_services::WallClock clock) : clock_(std::move(clock)) {
    sink_ = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        // Flushed on each message, so no text waits in a buffer.
        std::fflush(stderr);
    };
}

void KbdLog::updateKbdPrintLevel(cf::Preferences& preferences) {
    const cf::Value level = preferences.copy_value("MessageLevel", kAgentName, cf::UserScope::CurrentUser,
                                                   cf::HostScope::AnyHost);
    // Only a number changes the level; a missing or non-numeric value keeps the current one.
    if (const auto number = level.number_as<int32_t>())
        print_level_ = number->value;
}

void KbdLog::vprint(int32_t level, bool titled, const char* format, va_list arguments) {
    // Lower numbers matter more: with the print level at 10, errors (10) print, while info (100)
    // and verbose (1000) are dropped.
    if (level > print_level_)
        return;
    va_list copy;
    // The first vsnprintf consumes its va_list, so the length is measured on a copy and the second
    // pass formats from the original.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    std::string text = titled ? std::string(kAgentName) + ": " : std::string();
    text.append(buffer.data(), static_cast<std::size_t>(length));
    sink_(text);
}

// va_start needs the last named parameter, so each wrapper below must name it format.
#define CORVANE_KBD_PRINT(level, titled)                                                                     \
    va_list arguments;                                                                                       \
    va_start(arguments, format);                                                                             \
    vprint(level, titled, format, arguments);                                                                \
    va_end(arguments)

void KbdLog::KbdPrint(int32_t level, bool titled, const char* format, ...) {
    CORVANE_KBD_PRINT(level, titled);
}
void KbdLog::KbdError(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelError, true);
}
void KbdLog::KbdInfo(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelInfo, true);
}
void KbdLog::KbdVerbose(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelVerbose, true);
}
void KbdLog::KbdErrorNoTitle(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelError, false);
}
void KbdLog::KbdInfoNoTitle(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelInfo, false);
}
void KbdLog::KbdVerboseNoTitle(const char* format, ...) {
    CORVANE_KBD_PRINT(kLevelVerbose, false);
}

#undef CORVANE_KBD_PRINT

std::string KbdLog::timestamp() const {
    const auto time = clock_();
    if (!time)
        return {};
    // Seconds since 1970 modulo one day, with no time-zone adjustment: tv_sec 3725 gives 01:02:05.
    const long seconds_of_day = static_cast<long>(time->tv_sec % 86400);
    char text[64];
    // %.3ld pads the user ID to at least three digits, so user 5 shows as (005).
    std::snprintf(text, sizeof text, "(%.3ld) %.2ld:%.2ld:%.2ld.%ld", static_cast<long>(getuid()),
                  (seconds_of_day / 3600) % 24, (seconds_of_day / 60) % 60, seconds_of_day % 60,
                  static_cast<long>(time->tv_nsec / 1000));
    return text;
}

} // namespace corvane::keyboard_agent
