// The log a script writes for its caller, read the careful way: never through a link, only a regular
// file of at most 1 MiB, decoded as a command line's output is (invalid UTF-8 becomes U+FFFD).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::updater {

inline constexpr size_t kMaxLogFileBytes = 1u << 20;

// The log's text; nothing when it is missing, not a regular file, too big or unreadable.
std::optional<std::string> read_log_file(const std::filesystem::path& file);

} // namespace corvane::updater
