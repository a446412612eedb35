/*
 * Renders a cf::Value tree as indented text: scalars inline, arrays in parentheses, dictionaries
 * in braces, and four spaces per nesting level. describe starts the recursive append at depth 0
 * with nested false, so a top-level string appears bare. Strings and keys inside containers are
 * quoted and escaped whenever they hold a character outside a plain set.
 */
#include "cvg/describe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace corvane::cvg {
namespace {

// Added to an absolute time to give the seconds since 1970 that gmtime_r takes.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

bool needs_quotes(const std::string& text) {
    if (text.empty())
        return true;
    for (unsigned char c : text) {
        // Bytes from 0x80 up count as plain, so UTF-8 text stays unquoted; a space forces quotes,
        // so a b becomes "a b".
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '.' || c == '$' || c == ':' || c == '/' || c == '-' || c >= 0x80;
        if (!plain)
            return true;
    }
    return false;
}

std::string quoted(const std::string& text) {
    if (!needs_quotes(text))
        return text;
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string real_text(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // to_chars without a precision gives the shortest text that reads back as the same double, so
    // 0.1 prints as "0.1".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string date_text(double absolute_time) {
    double seconds = std::floor(absolute_time + kSecondsFrom1970To2001);
    // The negated test also sends NaN to the numeric fallback.
    if (!(seconds > -6.0e10 && seconds < 6.0e10)) // outside what gmtime can show
        return real_text(absolute_time);
    auto unix_time = static_cast<time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&unix_time, &parts) == nullptr)
        return real_text(absolute_time);
    char buffer[48];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

std::string data_text(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A space goes before every fourth byte: five bytes 01 to 05 give "<01020304 05>".
        if (i > 0 && i % 4 == 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    out += '>';
    return out;
}

void append(std::string& out, const cf::Value& value, int depth, bool nested);

void indent(std::string& out, int depth) {
    out.append(static_cast<size_t>(depth) * 4, ' ');
}

void append(std::string& out, const cf::Value& value, int depth, bool nested) {
    switch (value.type()) {
    case cf::ValueType::Null:
        out += "(null)";
        return;
    case cf::ValueType::Boolean:
        out += *value.as_bool() ? "1" : "0";
        return;
    case cf::ValueType::Integer:
        out += std::to_string(*value.as_integer());
        return;
    case cf::ValueType::Real:
        out += real_text(*value.as_real());
        return;
    case cf::ValueType::String:
        out += nested ? quoted(*value.as_string()) : *value.as_string();
        return;
    case cf::ValueType::Data:
        out += data_text(*value.as_data());
        return;
    case cf::ValueType::Date:
        out += date_text(*value.as_date());
        return;
    case cf::ValueType::Array: {
        const cf::Array& array = *value.as_array();
        // An empty array still breaks the line, giving "(\n)" at depth 0.
        if (array.empty()) {
            out += "(\n";
            indent(out, depth);
            out += ")";
            return;
        }
        out += "(\n";
        for (size_t i = 0; i < array.size(); ++i) {
            indent(out, depth + 1);
            append(out, array.at(i), depth + 1, true);
            // The last element has no comma: [1, "a b"] at depth 0 gives "(\n    1,\n    \"a
            // b\"\n)".
            out += i + 1 < array.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += ")";
        return;
    }
    case cf::ValueType::Dictionary: {
        out += "{\n";
        // Every entry, the last included, ends with ";", and keys use the same quoting as nested
        // strings.
        for (const auto& [key, item] : *value.as_dictionary()) {
            indent(out, depth + 1);
            out += quoted(key);
            out += " = ";
            append(out, item, depth + 1, true);
            out += ";\n";
        }
        indent(out, depth);
        out += "}";
        return;
    }
    }
}

} // namespace

std::string describe(const cf::Value& value) {
    std::string out;
    append(out, value, 0, false);
    return out;
}

} // namespace corvane::cvg
