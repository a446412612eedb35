/*
 * Implements the paste-text helpers over raw UTF-8 bytes. Cutting finds character boundaries by
 * skipping continuation bytes and binary-searches for the last boundary within the byte limit.
 * Building a dataspace cuts the text and appends a zero byte. Reading goes the other way: it stops
 * at the first zero, then checks each sequence and puts the replacement sequence in place of every
 * broken one.
 */
#include "mouse_pane/paste_text.h"

#include <algorithm>

namespace corvane::mouse_pane {

namespace {

// The bytes appended in place of each invalid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The byte length of the valid sequence at `text[at]`, or 0 when it is not one.
std::size_t valid_sequence(std::string_view text, std::size_t at) {
    // Indexes from at; byte(0) relies on the caller's at < size, and the higher indexes are read
    // only after the length check below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    uint32_t lowest = 0;
    uint32_t value = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 can only start overlong two-byte forms and leads of 0xF5 and up exceed
    // U+10FFFF, so these fall to the else branch. Each branch keeps the lead's payload bits and
    // the smallest value that length may encode.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i)))
            return 0;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF and the
    // UTF-16 surrogate range.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

// Byte offsets of the character starts, and the end.
std::vector<std::size_t> character_starts(std::string_view utf8) {
    std::vector<std::size_t> starts;
    // Every non-continuation byte starts a character, which holds for valid UTF-8. The final entry
    // is the total size, so starts[k] is the byte length of the first k characters.
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if (!is_continuation(static_cast<unsigned char>(utf8[i])))
            starts.push_back(i);
    starts.push_back(utf8.size());
    return starts;
}

} // namespace

std::string_view cut_paste_text(std::string_view utf8, std::size_t limit) {
    // Text that already fits is returned whole, without building the boundary list.
    if (utf8.size() <= limit)
        return utf8;
    // Find the most characters whose bytes fit, by halving over the character count.
    const std::vector<std::size_t> starts = character_starts(utf8);
    // lo is always a character count whose bytes fit (0 always does). mid rounds up so that lo =
    // mid always advances. For "aé" (3 bytes) with limit 2: starts {0,1,3}; mid 1 fits, so lo is
    // 1; mid 2 needs 3 bytes, so hi is 1; the result is "a".
    std::size_t lo = 0;
    std::size_t hi = starts.size() - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (starts[mid] <= limit)
            lo = mid;
        else
            hi = mid - 1;
    }
    return utf8.substr(0, starts[lo]);
}

std::vector<uint8_t> paste_text_dataspace(std::string_view utf8) {
    const std::string_view cut = cut_paste_text(utf8);
    std::vector<uint8_t> data(cut.begin(), cut.end());
    data.push_back(0);
    return data;
}

std::string read_dataspace_text(std::span<const uint8_t> data) {
    // A dataspace with no zero byte is read to its end.
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return decode_utf8_with_replacement(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                         static_cast<std::size_t>(end - data.begin())));
}

std::string decode_utf8_with_replacement(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = valid_sequence(text, at);
        if (length == 0) {
            // One byte is skipped and then every continuation byte after it, so a broken sequence
            // yields one replacement. For F0 80 41 the four-byte lead runs past the end, 80 is
            // skipped with it, and 'A' follows the replacement.
            out += kReplacement;
            ++at;
            // A broken sequence's continuation bytes go with it.
            while (at < text.size() && is_continuation(static_cast<unsigned char>(text[at])))
                ++at;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string_view first_characters(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(utf8[i])))
            continue;
        // Stops at the start of the character after count characters, so the last kept character
        // keeps its continuation bytes. Count 0 gives an empty view; fewer characters than count
        // gives the whole string.
        if (seen == count)
            return utf8.substr(0, i);
        ++seen;
    }
    return utf8;
}

} // namespace corvane::mouse_pane
