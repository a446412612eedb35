/*
 * Parses command words and builds replies for the control commands. Each number parser accepts the
 * whole word or returns nullopt, never a partial value. The done, failed and usage replies all end
 * their text with a newline.
 */
#include "simdrivers/command_words.h"

#include "simdrivers/control_protocol.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace corvane::simdrivers::command_words {

// Hex only with a 0x or 0X prefix followed by at least one digit: "0x1F" gives 31, "0x" fails at
// the x, and "12a", "+5" or "-1" give nullopt because the parse must reach the end.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_bounded(std::string_view text, uint64_t maximum) {
    auto value = parse_unsigned(text);
    if (!value || *value > maximum)
        return std::nullopt;
    return value;
}

// Negative decimals wrap to their two's-complement value, so "-1" gives 0xffffffffffffffff;
// non-negative words go through parse_unsigned and may be hex.
std::optional<uint64_t> parse_output(std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return static_cast<uint64_t>(value);
    }
    return parse_unsigned(text);
}

// A negative number must be decimal and must fit int32_t, and a lone "-" is refused; a positive
// one may be hex but must not exceed INT32_MAX, so "0x80000000" gives nullopt.
std::optional<int32_t> parse_signed32(std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        int32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.size() < 2 || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }
    auto value = parse_bounded(text, std::numeric_limits<int32_t>::max());
    if (!value)
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<iokit::IOReturn> parse_code(std::string_view text) {
    // Names are tried first; a number must fit 32 bits and must not be 0, so "0x10" gives 16 and
    // "0" gives nullopt.
    if (auto named = iokit::io_return_from_name(text))
        return named;
    auto value = parse_unsigned(text);
    if (!value || *value > std::numeric_limits<uint32_t>::max() || *value == 0)
        return std::nullopt;
    return static_cast<iokit::IOReturn>(static_cast<uint32_t>(*value));
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

CommandResult done(std::string text) {
    return CommandResult{control::kDone, std::move(text) + "\n"};
}

CommandResult failed(std::string text) {
    return CommandResult{control::kFailed, std::move(text) + "\n"};
}

CommandResult usage(const std::string& name, const std::string& problem) {
    const control::CommandEntry* entry = control::find_command(name);
    // An unknown command name still gets the usage line, just without the argument text.
    std::string text = problem + "\nusage: corvane-simctl " + name;
    if (entry != nullptr && !entry->usage.empty())
        text += " " + std::string(entry->usage);
    return failed(text);
}

} // namespace corvane::simdrivers::command_words
