#include "platform/base/macroman.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace corvane::base {
namespace {

// Code points of Mac Roman 0x80-0xFF; 0x00-0x7F is ASCII.
// 0xDB is the euro sign, as in the encoding's later revisions; older ones had the currency sign
// U+00A4 there. 0xF0 is the maker's logo, which Unicode keeps in the private use area (U+F8FF).
constexpr std::array<char32_t, 128> kHighHalf = {
    // 0x80
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, //
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, //
    // 0x90
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, //
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, //
    // 0xA0
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, //
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, //
    // 0xB0
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, //
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, //
    // 0xC0
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, //
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, //
    // 0xD0
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, //
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, //
    // 0xE0
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, //
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, //
    // 0xF0
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, //
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, //
};

struct Reverse {
    char32_t code_point;
    unsigned char byte;
};

// The high half sorted by code point, for the UTF-8 to Mac Roman direction.
constexpr std::array<Reverse, 128> kReverse = [] {
    std::array<Reverse, 128> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {kHighHalf[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(table.begin(), table.end(),
              [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
    return table;
}();

std::optional<unsigned char> mac_roman_byte(char32_t code_point) {
    if (code_point < 0x80)
        return static_cast<unsigned char>(code_point);
    auto found =
        std::lower_bound(kReverse.begin(), kReverse.end(), code_point,
                         [](const Reverse& entry, char32_t value) { return entry.code_point < value; });
    if (found == kReverse.end() || found->code_point != code_point)
        return std::nullopt;
    return found->byte;
}

// One step of decoding: a character, or a malformed sequence (the longest prefix of a well-formed
// sequence, at least one byte), so that every bad sequence is reported once.
struct Decoded {
    size_t length;
    std::optional<char32_t> code_point;
};

Decoded decode_one(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {1, lead};
    size_t length = 0;
    char32_t value = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0; // overlong
        if (lead == 0xED)
            second_high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90; // overlong
        if (lead == 0xF4)
            second_high = 0x8F; // beyond U+10FFFF
    } else {
        return {1, std::nullopt};
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size())
            return {i, std::nullopt};
        const auto next = static_cast<unsigned char>(text[at + i]);
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (next < low || next > high)
            return {i, std::nullopt};
        value = (value << 6) | (next & 0x3F);
    }
    return {length, value};
}

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        // Every character of the table lies in the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string describe(char32_t code_point) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

// Every output byte stands for one input character (or one bad sequence), so the bound is a count of
// characters kept. Invalid UTF-8 anywhere in the input fails a strict conversion; a character Mac
// Roman cannot hold matters only if it would be kept.
Result<std::string> convert(std::string_view utf8, size_t max_bytes, macroman::Conversion mode) {
    const bool strict = mode == macroman::Conversion::Strict;
    std::string out;
    out.reserve(std::min(utf8.size(), max_bytes));
    for (size_t at = 0; at < utf8.size();) {
        const bool full = out.size() >= max_bytes;
        if (full && !strict)
            break;
        const Decoded decoded = decode_one(utf8, at);
        if (!decoded.code_point) {
            if (strict)
                return Error(kParamErr, "invalid UTF-8 at byte " + std::to_string(at));
            out.push_back('?');
        } else if (!full) {
            auto byte = mac_roman_byte(*decoded.code_point);
            if (!byte && strict)
                return Error(kParamErr, describe(*decoded.code_point) + " has no Mac Roman form");
            out.push_back(byte ? static_cast<char>(*byte) : '?');
        }
        at += decoded.length;
    }
    return out;
}

} // namespace

namespace macroman {

Result<std::string> from_utf8(std::string_view utf8, Conversion mode) {
    return convert(utf8, utf8.size(), mode);
}

Result<std::string> from_utf8_bounded(std::string_view utf8, size_t max_bytes, Conversion mode) {
    return convert(utf8, max_bytes, mode);
}

std::string to_utf8(std::string_view mac_roman) {
    std::string out;
    out.reserve(mac_roman.size());
    for (char c : mac_roman) {
        const auto byte = static_cast<unsigned char>(c);
        append_utf8(out, byte < 0x80 ? char32_t{byte} : kHighHalf[byte - 0x80]);
    }
    return out;
}

} // namespace macroman

namespace utf8 {

bool is_valid(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const Decoded decoded = decode_one(text, at);
        if (!decoded.code_point)
            return false;
        at += decoded.length;
    }
    return true;
}

std::string_view bounded_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + decode_one(text, end).length;
        if (next > max_bytes)
            break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace utf8

} // namespace corvane::base
