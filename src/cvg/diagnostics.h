// Diagnostics of the updater and the installer: filtered lines on the console log, silent unless the
// user switches them on.
//
// A level is an unsigned 32-bit word: the high 16 bits a category mask, the low 16 bits a priority
// (smaller is more important). A line at level L is written when the configured categories meet
// (L >> 16) and the configured priority is at least (L & 0xFFFF). The starting configuration
// (categories 0x8000, priority 0) writes none of the programs' levels.
//
// The override is the preference "CVGDiagLevel" of the application's domain (current user, any host):
// a string read as a hexadecimal number, or a number; its high half replaces the categories and its low
// half the priority. Any other value changes nothing.
//
// The front ends take printf formats; objects (the platform's "%@") are passed as "%s" with their
// `describe` text. The formatted text is written as it stands and never used as a format again.
//
// One Diagnostics serves a process; `main` makes it and passes it to whoever logs. Writing never fails
// and never calls back. `will_show_level` may be called from any thread; everything else belongs to the
// thread that made the object (the filter is only changed at start-up and when the application is
// identified).
#pragma once

#include "cvg/console_log.h"
#include "platform/cf/preferences.h"
#include "platform/cf/value.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::cvg {

inline constexpr uint32_t kLevelInfo = 0x00018000;
inline constexpr uint32_t kLevelError = 0x00802000;
inline constexpr uint32_t kLevelWarning = 0x00804000;
inline constexpr uint32_t kLevelSevere = 0x00801000;
inline constexpr uint32_t kLevelGeneric = 0x0001FFFF;
// The updater's start separator lines.
inline constexpr uint32_t kLevelStartSeparator = 0x00020000;
// Echo of a privileged tool's output.
inline constexpr uint32_t kLevelPrivilegedEcho = 0x00406000;

inline constexpr uint16_t kStartingCategoryFlags = 0x8000;
inline constexpr uint16_t kStartingPriority = 0;

#if defined(__GNUC__)
#define CORVANE_PRINTF_FORMAT(format_index, first_argument)                                                  \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define CORVANE_PRINTF_FORMAT(format_index, first_argument)
#endif

class Diagnostics {
public:
    // `preferences` (may be null: no override store) must outlive the object. `app_name` is the process
    // name, `app_id` the bundle identifier that names the override's domain. The override is loaded here.
    Diagnostics(ConsoleLog& console, cf::Preferences* preferences, std::string app_name, std::string app_id);
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;

    // Replaces both names (nothing leaves a name empty) and loads the override from the new domain.
    void identify_app(std::optional<std::string> name, std::optional<std::string> id);
    // Applies "CVGDiagLevel" of the current domain when it is usable.
    void load_diagnostic_override();
    // The starting level; ignored once an override (or an earlier call) changed the filter.
    void set_initial_display_level(uint32_t level);

    [[nodiscard]] bool will_show_level(uint32_t level) const;

    // Writes `text` when the level passes.
    void display_diagnostic(std::string_view text, uint32_t level);
    // Writes the object's description when the level passes.
    void display_object(const cf::Value& object, uint32_t level);

    // The front ends.
    void diag(uint32_t level, const char* format, ...) CORVANE_PRINTF_FORMAT(3, 4);
    void info(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);
    void error(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);
    void warning(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);
    void severe(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);
    void generic(const char* format, ...) CORVANE_PRINTF_FORMAT(2, 3);
    void show(uint32_t level, const cf::Value& object) { display_object(object, level); }

    [[nodiscard]] uint16_t category_flags() const;
    [[nodiscard]] uint16_t priority() const;
    [[nodiscard]] const std::string& app_name() const { return app_name_; }
    [[nodiscard]] const std::string& app_id() const { return app_id_; }

private:
    void write_formatted(uint32_t level, const char* format, va_list arguments);
    void set_filter(uint32_t level);

    ConsoleLog& console_;
    cf::Preferences* preferences_;
    std::string app_name_;
    std::string app_id_;
    // Categories in the high half, priority in the low half: one word, so another thread's
    // `will_show_level` never sees half an update.
    std::atomic<uint32_t> filter_{uint32_t{kStartingCategoryFlags} << 16 | kStartingPriority};
};

// Reads a "CVGDiagLevel" value: a number (its low 32 bits), or a string of hexadecimal digits after
// optional blanks and an optional "0x" (too many digits give 0xFFFFFFFF). Nothing for anything else.
std::optional<uint32_t> read_diagnostic_level(const cf::Value& value);

} // namespace corvane::cvg
