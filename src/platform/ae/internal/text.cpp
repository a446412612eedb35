/*
 * Converts between UTF-8 strings and the byte form of 'utxt' data. utf8_to_utf16 relies on
 * base::utf8::is_valid to vet its input, then decodes each sequence by its lead byte and writes
 * one or two 16-bit units. utf16_to_utf8 reads the units back, pairs surrogates and encodes each
 * code point with put_utf8.
 */
#include "platform/ae/internal/text.h"

#include "platform/base/macroman.h"

#include <cstring>

namespace corvane::ae::internal {
namespace {

// memcpy copies the unit's bytes as they lie in memory, which is why the output is in host byte
// order.
void put_unit(std::vector<uint8_t>& out, uint16_t unit) {
    uint8_t bytes[2];
    std::memcpy(bytes, &unit, sizeof unit);
    out.insert(out.end(), bytes, bytes + 2);
}

// The sequence length follows from the code point's range. For example, U+00E9 becomes 0xC3 0xA9,
// and U+1F600 becomes four bytes starting with 0xF0.
void put_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace

std::optional<std::vector<uint8_t>> utf8_to_utf16(std::string_view utf8) {
    if (!base::utf8::is_valid(utf8))
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(utf8.size() * 2);
    for (std::size_t index = 0; index < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[index]);
        // Only the lead byte decides the length, which holds because the string was validated
        // above. Each continuation byte then adds six bits.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code_point = length == 1   ? lead
                              : length == 2 ? lead & 0x1F
                              : length == 3 ? lead & 0x0F
                                            : lead & 0x07;
        for (std::size_t offset = 1; offset < length; ++offset)
            code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[index + offset]) & 0x3F);
        index += length;
        // Code points above U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000 gives
        // 0xF600, which is written as 0xD83D and then 0xDE00.
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            put_unit(out, static_cast<uint16_t>(0xD800 | (code_point >> 10)));
            put_unit(out, static_cast<uint16_t>(0xDC00 | (code_point & 0x3FF)));
        } else {
            put_unit(out, static_cast<uint16_t>(code_point));
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(const std::vector<uint8_t>& utf16) {
    if (utf16.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(utf16.size());
    const std::size_t units = utf16.size() / 2;
    auto unit_at = [&](std::size_t index) {
        uint16_t unit;
        std::memcpy(&unit, utf16.data() + index * 2, sizeof unit);
        return unit;
    };
    for (std::size_t index = 0; index < units; ++index) {
        const uint16_t unit = unit_at(index);
        // A low surrogate met here has no high surrogate before it, so it is unpaired.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (index + 1 >= units)
                return std::nullopt;
            const uint16_t low = unit_at(index + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Reverses the split: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10 | 0x200) =
            // U+1F600.
            put_utf8(out, 0x10000 + ((static_cast<uint32_t>(unit - 0xD800) << 10) | (low - 0xDC00)));
            ++index;
        } else {
            put_utf8(out, unit);
        }
    }
    return out;
}

} // namespace corvane::ae::internal
