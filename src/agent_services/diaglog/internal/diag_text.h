// Text assembly of the diagnostic log: number parts, the date-and-time part and line splitting.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::agent_services::internal {

inline constexpr size_t kMaxDiagLine = 1024;

std::string format_unsigned(uint32_t value, unsigned base);
std::string format_signed(int32_t value, unsigned base);

// The short date, " -- " and the time with seconds, in local time: "12/16/26 -- 06:09:25".
std::string format_date_time(const timespec& time);

// A CR or LF ends a line; one line end right after another is skipped (CR LF, LF LF count as one);
// longer lines are cut into pieces of 1024 characters; a final piece without a line end counts.
std::vector<std::string_view> split_diag_lines(std::string_view text);

} // namespace corvane::agent_services::internal
