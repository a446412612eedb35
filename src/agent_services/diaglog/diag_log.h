// The agent's diagnostic log: a text file written while the agent runs, silent unless the user turns it
// on through a preference domain.
//
// Every message carries a level word: the high 16 bits are a category mask, the low 16 bits a detail
// level. A message is written when its categories meet the configured mask and its detail is not above the
// configured detail. With the defaults (mask 0x8000, detail 0) none of the system's messages pass, and no
// file is created.
//
// The log never reports failures and never stops its caller: a line that cannot be written is lost. The
// file is opened on first use without following links and used only when it is a regular file owned by
// the user; otherwise one line goes to standard error and the log carries on without the file.
//
// One DiagLog serves a process (its configuration is the process's); it is used from one thread.
#pragma once

#include "platform/cf/preferences.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::agent_services {

// Level words the system uses.
inline constexpr uint32_t kDiagHeader = 0x00020000;
inline constexpr uint32_t kDiagProgress = 0x0001FFFF;
inline constexpr uint32_t kDiagFormatted = 0x00406000;
inline constexpr uint32_t kDiagLegacyValues = 0xFFFF0000;

struct DiagConfig {
    uint16_t category_mask = 0x8000;
    uint16_t detail_level = 0;
    std::string file_name = "CC Diagnostics.txt";
    bool append = false;
    std::string window_title = "CC Diagnostics Window";
    bool show_window = false;
    int32_t x = 50;
    int32_t y = 50;
    int32_t width = 400;
    int32_t height = 300;
    int32_t max_lines = 500;
};

// Arguments of `cc_diag_set_window_info`; a missing title or file name leaves the field unchanged.
struct DiagWindowInfo {
    std::optional<std::string> title;
    std::optional<std::string> file_name;
    int32_t x = 50;
    int32_t y = 50;
    int32_t width = 400;
    int32_t height = 300;
    int32_t max_lines = 500;
    bool show_window = false;
    bool append = false;
};

// The current wall-clock time, or nothing when it cannot be read.
using WallClock = std::function<std::optional<timespec>()>;
WallClock system_wall_clock();

class DiagLog {
public:
    explicit DiagLog(WallClock clock = system_wall_clock());
    ~DiagLog();
    DiagLog(const DiagLog&) = delete;
    DiagLog& operator=(const DiagLog&) = delete;

    void cc_diag_set_window_info(const DiagWindowInfo& info);
    // Applies the keys of `domain` (current user, current host); a key that is missing or of another type
    // leaves its field unchanged.
    void cc_diag_read_info(cf::Preferences& preferences, std::string_view domain);

    void diag_line(std::string_view text, uint32_t level);
    // Nothing when all three parts are missing.
    void diag_3line(std::optional<std::string_view> text1, std::optional<std::string_view> text2,
                    std::optional<std::string_view> text3, uint32_t level);
    // Bases run from 2 to 36; any other base writes decimal.
    void diag_value_unsigned(std::optional<std::string_view> label, uint32_t value, unsigned base,
                             std::optional<std::string_view> suffix, uint32_t level);
    void diag_value_signed(std::optional<std::string_view> label, int32_t value, unsigned base,
                           std::optional<std::string_view> suffix, uint32_t level);
    void diag_timestamp(uint32_t level);
    // The time stamp that starts formatted lines (format_timestamp below), from this log's clock.
    [[nodiscard]] std::string timestamp() const;
    // C formatting into at most 511 characters, written with level word 0x00406000.
    void diag_printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Closes the file if open; the close result, 0 when nothing was open.
    int close_diagnostic_window();

    [[nodiscard]] const DiagConfig& config() const { return config_; }
    [[nodiscard]] bool file_open() const { return fd_ >= 0; }
    [[nodiscard]] bool passes(uint32_t level) const;

private:
    struct Part;
    void write_message(std::initializer_list<Part> parts, uint32_t level);
    void write_line(std::string_view line);
    bool open_file();
    void set_file_name(std::string name);

    WallClock clock_;
    DiagConfig config_;
    int fd_ = -1;
    bool file_refused_ = false; // the configured file is unsafe; do not try it again
};

// "(%.3ld) %.2ld:%.2ld:%.2ld.%ld": the user id with at least three digits, the UTC time of day and the
// microseconds without padding.
std::string format_timestamp(long user_id, const timespec& time);

} // namespace corvane::agent_services
