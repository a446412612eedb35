/*
 * Builds the text parts of diagnostic log lines: numbers in bases 2 to 36, a local date-and-time
 * stamp, and line splitting. The number formatters share one digit table and base check;
 * split_diag_lines finds each line and hands it to a helper that cuts it into pieces, and the
 * returned views point into the caller's text, which must outlive them.
 */
#include "agent_services/diaglog/internal/diag_text.h"

#include <algorithm>

namespace corvane::agent_services::internal {
namespace {

constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

unsigned usable_base(unsigned base) {
    // Any base outside 2 to 36 becomes decimal, since the digit table has only 36 entries.
    return base >= 2 && base <= 36 ? base : 10;
}

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

void append_pieces(std::vector<std::string_view>& lines, std::string_view line) {
    if (line.empty()) {
        lines.push_back(line);
        return;
    }
    // A 2500-character line gives pieces of 1024, 1024 and 452.
    for (size_t start = 0; start < line.size(); start += kMaxDiagLine)
        lines.push_back(line.substr(start, kMaxDiagLine));
}

} // namespace

std::string format_unsigned(uint32_t value, unsigned base) {
    base = usable_base(base);
    std::string digits;
    // A do-while so that zero still yields "0"; 255 in base 16 pushes "F" twice.
    do {
        digits.push_back(kDigits[value % base]);
        value /= base;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string format_signed(int32_t value, unsigned base) {
    if (value >= 0)
        return format_unsigned(static_cast<uint32_t>(value), base);
    // The magnitude of INT32_MIN does not fit an int32_t; it does fit the unsigned form.
    return "-" + format_unsigned(0u - static_cast<uint32_t>(value), base);
}

std::string format_date_time(const timespec& time) {
    tm local{};
    if (localtime_r(&time.tv_sec, &local) == nullptr)
        return {};
    char text[64];
    // strftime returns 0 when the text does not fit, which gives an empty string.
    size_t length = std::strftime(text, sizeof text, "%m/%d/%y -- %H:%M:%S", &local);
    return std::string(text, length);
}

std::vector<std::string_view> split_diag_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (!is_line_end(text[i])) {
            ++i;
            continue;
        }
        append_pieces(lines, text.substr(start, i - start));
        ++i;
        // Only one extra line end is skipped, so "a\r\n\nb" gives "a", "" and "b".
        if (i < text.size() && is_line_end(text[i]))
            ++i;
        start = i;
    }
    if (start < text.size())
        append_pieces(lines, text.substr(start));
    return lines;
}

} // namespace corvane::agent_services::internal
