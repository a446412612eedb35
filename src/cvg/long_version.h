// Long version numbers: a dotted version text such as "1.2.3b4" encoded as one unsigned 32-bit number
// that compares in version order.
//
//   bits 31-24 major, 23-16 minor, 15-8 bug-fix, 7-6 stage (0 "d", 1 "a", 2 "b", 3 "r"/"f" or none),
//   bits 5-0 build within the stage.
//
// The parts are shifted and ORed without masking, so a part too large for its field spills into the
// fields above it (bug-fix 300 raises the minor number, build 64 raises the stage). Compare long
// versions as unsigned numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::cvg {

enum class VersionStage : uint32_t { Development = 0, Alpha = 1, Beta = 2, Release = 3 };

uint32_t encode_long_version(uint32_t major, uint32_t minor, uint32_t bug_fix, VersionStage stage,
                             uint32_t build);

// Parses "major.minor[.bug-fix][stage build]", stage letters in either case, blanks and line ends
// between the parts allowed. Nothing for any other text: "1", "1.2.3r", "1.2.3.4", "1.2x".
// A number too large for a signed 32-bit integer counts as 2147483647.
std::optional<uint32_t> parse_long_version(std::string_view text);

} // namespace corvane::cvg
