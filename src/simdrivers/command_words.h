// What every corvane-simctl command handler shares: strict parsing of its words and the answers it gives.
// Numbers are decimal or 0x hex, whole words only; a refusal names the problem and the command's usage
// from the protocol's command table.
#pragma once

#include "platform/iokit/io_return.h"
#include "simdrivers/control_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::simdrivers::command_words {

std::optional<uint64_t> parse_unsigned(std::string_view text);
// A number in [0, maximum].
std::optional<uint64_t> parse_bounded(std::string_view text, uint64_t maximum);
// A decimal number that may be negative, or any unsigned form; returned as its 64-bit pattern.
std::optional<uint64_t> parse_output(std::string_view text);
std::optional<int32_t> parse_signed32(std::string_view text);
// A failure code: a name such as kIOReturnNoMemory or a non-zero 32-bit number.
std::optional<iokit::IOReturn> parse_code(std::string_view text);

std::string hex(uint64_t value);
std::string joined(const std::vector<std::string>& lines);

CommandResult done(std::string text);
CommandResult failed(std::string text);
// The problem, then "usage: corvane-simctl NAME ARGUMENTS".
CommandResult usage(const std::string& name, const std::string& problem);

} // namespace corvane::simdrivers::command_words
