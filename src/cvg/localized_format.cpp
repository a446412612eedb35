/*
 * Copies a format in one pass and replaces each recognised conversion with text from a vector copy
 * of the arguments. Sequential conversions take the next argument through a counter that
 * positional ones do not move. The parsing steps are: '%' escape, optional "n$", optional '0',
 * width, length letters, conversion. Each step advances `position`, and `start` keeps the '%' so a
 * rejected conversion is copied back as written.
 */
#include "cvg/localized_format.h"

#include <cctype>
#include <vector>

namespace corvane::cvg {
namespace {

// Right-aligns the decimal text in `width`; a width no larger than the text adds nothing. With
// zero padding the zeros go after the minus: -5 at width 4 gives "-005" (pad 2, then the digits
// without '-'), and with spaces it gives "  -5".
std::string integer_text(int64_t value, size_t width, bool zero_pad) {
    std::string digits = std::to_string(value);
    if (digits.size() >= width)
        return digits;
    std::string out;
    size_t pad = width - digits.size();
    if (!zero_pad) {
        out.assign(pad, ' ');
        out.append(digits);
    } else if (value < 0) {
        out.assign(1, '-');
        out.append(pad, '0');
        out.append(digits, 1, std::string::npos);
    } else {
        out.assign(pad, '0');
        out.append(digits);
    }
    return out;
}

std::string argument_text(const FormatArgument& argument) {
    if (const auto* text = std::get_if<std::string_view>(&argument))
        return std::string(*text);
    return std::to_string(std::get<int64_t>(argument));
}

} // namespace

std::string format_localized(std::string_view format, std::initializer_list<FormatArgument> arguments) {
    std::vector<FormatArgument> values(arguments);
    std::string out;
    size_t next_argument = 0;
    size_t position = 0;
    while (position < format.size()) {
        char c = format[position];
        if (c != '%') {
            out += c;
            ++position;
            continue;
        }
        size_t start = position++;
        if (position < format.size() && format[position] == '%') {
            out += '%';
            ++position;
            continue;
        }
        auto digit_at = [&](size_t at) {
            return at < format.size() && std::isdigit(static_cast<unsigned char>(format[at]));
        };
        // Optional "n$" position.
        std::optional<size_t> explicit_index;
        size_t scan = position;
        size_t number = 0;
        // Digits are read only until the number reaches 1000, so a longer run leaves `scan` short
        // of '$' and is not positional. Without '$' (as in "%2d") `position` stays put and the
        // same digits are read again as the width. "%0$@" is not positional: the '0' becomes zero
        // padding, '$' is an unknown conversion, and the output is "%0$@".
        while (digit_at(scan) && number < 1000)
            number = number * 10 + static_cast<size_t>(format[scan++] - '0');
        if (scan > position && scan < format.size() && format[scan] == '$' && number > 0) {
            explicit_index = number - 1;
            position = scan + 1;
        }
        bool zero_pad = false;
        if (position < format.size() && format[position] == '0') {
            zero_pad = true;
            ++position;
        }
        size_t width = 0;
        while (digit_at(position) && width < 1000)
            width = width * 10 + static_cast<size_t>(format[position++] - '0');
        // Repeats, so "ll" and "lq" are both skipped; other length letters such as 'h' reach the
        // conversion check and make it unknown.
        while (position < format.size() &&
               (format[position] == 'l' || format[position] == 'q' || format[position] == 'z'))
            ++position;
        // A specifier cut off by the end of the format is copied as written.
        if (position >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        char conversion = format[position++];
        size_t index = explicit_index.value_or(next_argument);
        bool known = conversion == '@' || conversion == 'd' || conversion == 'i' || conversion == 'u';
        // An unknown conversion, or one with no argument, is copied without moving the counter, so
        // the next conversion gets the same argument.
        if (!known || index >= values.size()) {
            out.append(format.substr(start, position - start));
            continue;
        }
        // Mixing styles: in "%2$@ %@" the second conversion still takes argument 0.
        if (!explicit_index)
            ++next_argument;
        const FormatArgument& argument = values[index];
        // A string argument always prints as text, even under %d. Width and zero padding apply
        // only to integers under d, i or u.
        if (conversion == '@' || std::holds_alternative<std::string_view>(argument))
            out += argument_text(argument);
        else
            out += integer_text(std::get<int64_t>(argument), width, zero_pad);
    }
    return out;
}

} // namespace corvane::cvg
