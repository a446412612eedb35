// The keyboard agent's messages: three levels (error 10, info 100, verbose 1000) written to standard error
// when the level is not above the print level (default 10, from the number "MessageLevel" in the domain
// "KeyDeck Background", read once at start-up). Titled forms begin with "KeyDeck Background: ".
//
// The sink is standard error unless a test gives another. No callbacks into the agent.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "platform/cf/preferences.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::keyboard_agent {

inline constexpr char kAgentName[] = "KeyDeck Background";
inline constexpr int32_t kLevelError = 10;
inline constexpr int32_t kLevelInfo = 100;
inline constexpr int32_t kLevelVerbose = 1000;
inline constexpr int32_t kDefaultPrintLevel = 10;

class KbdLog {
public:
    using Sink = std::function<void(std::string_view text)>;

    explicit KbdLog(agent_services::WallClock clock = agent_services::system_wall_clock());

    // updateKbdPrintLevel.
    void updateKbdPrintLevel(cf::Preferences& preferences);
    [[nodiscard]] int32_t print_level() const { return print_level_; }
    void set_print_level(int32_t level) { print_level_ = level; }
    void set_sink(Sink sink) { sink_ = std::move(sink); }

    // KbdPrint: with the title when `titled`.
    void KbdPrint(int32_t level, bool titled, const char* format, ...) __attribute__((format(printf, 4, 5)));
    void KbdError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void KbdInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void KbdVerbose(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void KbdErrorNoTitle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void KbdInfoNoTitle(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void KbdVerboseNoTitle(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "(uid) hh:mm:ss.micro", or "" when the time cannot be read.
    [[nodiscard]] std::string timestamp() const;
    // Seconds and microseconds since 1970, when the clock can be read.
    [[nodiscard]] std::optional<timespec> now() const { return clock_(); }

private:
    void vprint(int32_t level, bool titled, const char* format, va_list arguments);

    agent_services::WallClock clock_;
    int32_t print_level_ = kDefaultPrintLevel;
    Sink sink_;
};

} // namespace corvane::keyboard_agent
