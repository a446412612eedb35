/*
 * Implements DiagLog: configuration comes from `cc_diag_set_window_info` or the preference keys,
 * and each message is built from parts, filtered by its level word, split into lines and appended
 * to a file opened on first use. `config_`, `fd_` and `file_refused_` are shared by every path: a
 * change of file name closes the descriptor and clears the refusal, so the next passing line
 * reopens under the new name. A refused file stays refused until the name changes; other open
 * failures are retried on each line.
 */
#include "agent_services/diaglog/diag_log.h"

#include "agent_services/diaglog/internal/diag_text.h"
#include "platform/base/macroman.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <variant>

namespace corvane::agent_services {
namespace {

constexpr size_t kMaxConfigText = 255;
// The buffer has one extra byte for the terminator; longer output is cut by vsnprintf and the cut
// text is still written.
constexpr size_t kMaxPrintf = 511;

// Title and file name are kept as the system's 8-bit text allows: at most 255 bytes, lossy.
std::string bounded_config_text(std::string_view text) {
    auto converted =
        base::macroman::from_utf8_bounded(text, kMaxConfigText, base::macroman::Conversion::Lossy);
    // A failed conversion yields an empty title or file name.
    return converted.ok() ? base::macroman::to_utf8(*converted) : std::string();
}

std::optional<int32_t> read_int32(const cf::Value& value) {
    // A level word such as 0xFFFF0000 is stored as a positive number above INT32_MAX; keep its bits.
    auto number = value.number_as<int64_t>();
    // Accepts INT32_MIN through UINT32_MAX, exact values only: 4294901760 (0xFFFF0000) becomes
    // uint32 0xFFFF0000, then int32 -65536, keeping the bits.
    if (!number || !number->exact || number->value < INT32_MIN || number->value > int64_t{UINT32_MAX})
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(number->value));
}

} // namespace

// One piece of a message: text, a signed or unsigned number written in `base`, or monostate for
// the current time.
struct DiagLog::Part {
    std::variant<std::string_view, int32_t, uint32_t, std::monostate> content;
    unsigned base = 10;
};

WallClock system_wall_clock() {
    return []() -> std::optional<timespec> {
        timespec now{};
        if (clock_gettime(CLOCK_REALTIME, &now) != 0)
            return std::nullopt;
        return now;
    };
}

DiagLog::DiagLog(WallClock clock) : clock_(std::move(clock)) {}

DiagLog::~DiagLog() {
    close_diagnostic_window();
}

bool DiagLog::passes(uint32_t level) const {
    // Example: level 0x00406000 gives categories 0x0040 and detail 0x6000; it passes only with
    // mask bit 0x0040 set and detail_level at least 0x6000.
    auto categories = static_cast<uint16_t>(level >> 16);
    auto detail = static_cast<uint16_t>(level & 0xFFFF);
    return (categories & config_.category_mask) != 0 && detail <= config_.detail_level;
}

void DiagLog::set_file_name(std::string name) {
    // An unchanged name keeps the open file; a new name gets a fresh open attempt even after a
    // refusal.
    if (name == config_.file_name)
        return;
    // Lines after a change of name go to the new file.
    close_diagnostic_window();
    config_.file_name = std::move(name);
    file_refused_ = false;
}

void DiagLog::cc_diag_set_window_info(const DiagWindowInfo& info) {
    if (info.title)
        config_.window_title = bounded_config_text(*info.title);
    if (info.file_name)
        set_file_name(bounded_config_text(*info.file_name));
    // Unlike title and file name, the geometry and flags are always overwritten.
    config_.x = info.x;
    config_.y = info.y;
    config_.width = info.width;
    config_.height = info.height;
    config_.max_lines = info.max_lines;
    config_.show_window = info.show_window;
    config_.append = info.append;
}

void DiagLog::cc_diag_read_info(cf::Preferences& preferences, std::string_view domain) {
    auto value = [&](std::string_view key) {
        return preferences.copy_value(key, domain, cf::UserScope::CurrentUser, cf::HostScope::CurrentHost);
    };
    // The word is split the same way `passes` splits a message's level.
    if (auto level = read_int32(value("Displevel"))) {
        auto word = static_cast<uint32_t>(*level);
        config_.category_mask = static_cast<uint16_t>(word >> 16);
        config_.detail_level = static_cast<uint16_t>(word & 0xFFFF);
    }
    if (auto show = value("ShowWindow").as_bool())
        config_.show_window = *show;
    if (auto append = value("Append").as_bool())
        config_.append = *append;
    if (const std::string* title = value("Title").as_string())
        config_.window_title = bounded_config_text(*title);
    if (const std::string* file = value("Filename").as_string())
        set_file_name(bounded_config_text(*file));
    // Each pointer targets a field of `config_`, filled only when its key reads as an int32.
    const std::pair<const char*, int32_t*> numbers[] = {
        {"X", &config_.x},
        {"Y", &config_.y},
        {"Width", &config_.width},
        {"Height", &config_.height},
        {"MaxLines", &config_.max_lines},
    };
    for (const auto& [key, field] : numbers) {
        if (auto number = read_int32(value(key)))
            *field = *number;
    }
}

void DiagLog::diag_line(std::string_view text, uint32_t level) {
    write_message({Part{text}}, level);
}

void DiagLog::diag_3line(std::optional<std::string_view> text1, std::optional<std::string_view> text2,
                         std::optional<std::string_view> text3, uint32_t level) {
    if (!text1 && !text2 && !text3)
        return;
    // When at least one part is present, missing ones add nothing to the text.
    write_message({Part{text1.value_or("")}, Part{text2.value_or("")}, Part{text3.value_or("")}}, level);
}

void DiagLog::diag_value_unsigned(std::optional<std::string_view> label, uint32_t value, unsigned base,
                                  std::optional<std::string_view> suffix, uint32_t level) {
    write_message({Part{label.value_or("")}, Part{value, base}, Part{suffix.value_or("")}}, level);
}

void DiagLog::diag_value_signed(std::optional<std::string_view> label, int32_t value, unsigned base,
                                std::optional<std::string_view> suffix, uint32_t level) {
    write_message({Part{label.value_or("")}, Part{value, base}, Part{suffix.value_or("")}}, level);
}

void DiagLog::diag_timestamp(uint32_t level) {
    write_message({Part{std::monostate{}}}, level);
}

void DiagLog::diag_printf(const char* format, ...) {
    // Checked before formatting so a filtered call does no vsnprintf work.
    if (!passes(kDiagFormatted))
        return;
    char text[kMaxPrintf + 1];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // A negative length is a formatting error and writes nothing.
    if (length < 0)
        return;
    diag_line(text, kDiagFormatted);
}

void DiagLog::write_message(std::initializer_list<Part> parts, uint32_t level) {
    if (!passes(level))
        return;
    std::string text;
    for (const Part& part : parts) {
        if (const auto* string = std::get_if<std::string_view>(&part.content)) {
            text += *string;
        } else if (const auto* signed_value = std::get_if<int32_t>(&part.content)) {
            text += internal::format_signed(*signed_value, part.base);
        } else if (const auto* unsigned_value = std::get_if<uint32_t>(&part.content)) {
            text += internal::format_unsigned(*unsigned_value, part.base);
        } else if (auto now = clock_()) {
            text += internal::format_date_time(*now);
        }
    }
    // Each line from split_diag_lines is written on its own, with its own CRLF ending.
    for (std::string_view line : internal::split_diag_lines(text))
        write_line(line);
}

bool DiagLog::open_file() {
    // The cached descriptor is reused; only ELOOP and the ownership check set `file_refused_`, so
    // other open failures try again on the next line.
    if (fd_ >= 0)
        return true;
    if (file_refused_)
        return false;
    // O_NOFOLLOW fails with ELOOP when the final path component is a symbolic link; O_CREAT makes
    // a new file with mode 0644.
    int fd = ::open(config_.file_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == ELOOP) {
            std::fprintf(stderr, "Diagnostics: %s is a link; diagnostics are not written to it\n",
                         config_.file_name.c_str());
            file_refused_ = true;
        }
        return false;
    }
    struct stat info {};
    // fstat on the open descriptor checks the same file that will be written, not whatever the
    // path names later.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        std::fprintf(
            stderr, "Diagnostics: %s is not a regular file of this user; diagnostics are not written to it\n",
            config_.file_name.c_str());
        ::close(fd);
        file_refused_ = true;
        return false;
    }
    // Truncate only after the checks, so a file that is not ours is never touched.
    off_t position = config_.append ? lseek(fd, 0, SEEK_END) : (ftruncate(fd, 0) == 0 ? 0 : -1);
    // A seek or truncate failure closes the file without refusing it, so the next line retries.
    if (position < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void DiagLog::write_line(std::string_view line) {
    if (!open_file())
        return;
    std::string out(line);
    out += "\r\n";
    const char* data = out.data();
    size_t left = out.size();
    // Partial writes continue from where they stopped; EINTR retries; any other error or a
    // zero-byte write drops the rest of the line.
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

int DiagLog::close_diagnostic_window() {
    if (fd_ < 0)
        return 0;
    int result = ::close(fd_);
    // Cleared even when close fails, so the descriptor is never closed twice.
    fd_ = -1;
    return result;
}

std::string format_timestamp(long user_id, const timespec& time) {
    tm utc{};
    if (gmtime_r(&time.tv_sec, &utc) == nullptr)
        return {};
    char text[64];
    // Example: user 7 at 09:05:07 with tv_nsec 4000000 gives "(007) 09:05:07.4000".
    std::snprintf(text, sizeof text, "(%.3ld) %.2ld:%.2ld:%.2ld.%ld", user_id, static_cast<long>(utc.tm_hour),
                  static_cast<long>(utc.tm_min), static_cast<long>(utc.tm_sec), time.tv_nsec / 1000);
    return text;
}

std::string DiagLog::timestamp() const {
    // Empty when the time cannot be read.
    auto now = clock_();
    if (!now)
        return {};
    // Uses the real user id, not the effective one that open_file compares against.
    return format_timestamp(static_cast<long>(getuid()), *now);
}

} // namespace corvane::agent_services
