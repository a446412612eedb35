/*
 * Steps through UTF-8 text one code point at a time. character_length is the single rule for how
 * many bytes a character takes, and every other function builds on it: counting, converting
 * between character indexes and byte offsets, stepping backwards, and decoding. Bytes that do not
 * form a well-shaped sequence count as one-byte characters, so stepping forward always advances
 * and always stays inside the text. encode is the reverse of decode for code points.
 */
#include "platform/ui/internal/utf8.h"

namespace corvane::ui::internal {

size_t character_length(std::string_view text, size_t offset) {
    if (offset >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[offset]);
    // The lead byte gives the expected length under UTF-8's rules; bytes that cannot start a
    // multi-byte sequence keep the length 1.
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    // A sequence cut off by the end of the text, or one with a byte that is not a continuation
    // byte, degrades to one stray byte. This way a malformed sequence never swallows the
    // characters that follow it.
    if (length == 1 || offset + length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[offset + i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

// Example: for "é" stored as two bytes and offset 2, the step back finds the lead byte at 0, whose
// length 2 matches the distance, so the result is 0. In "a" followed by a lone continuation byte,
// at offset 2 the first byte that is not a continuation is 'a', whose length 1 does not reach
// offset, so the result is 1.
size_t previous_character(std::string_view text, size_t offset) {
    if (offset == 0)
        return 0;
    // Step back over continuation bytes, but check that the lead byte really spans to `offset`.
    for (size_t back = 1; back <= 4 && back <= offset; ++back) {
        const size_t start = offset - back;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80)
            return character_length(text, start) == back ? start : offset - 1;
    }
    // More than four continuation bytes in a row: the byte just before counts as a character of
    // its own.
    return offset - 1;
}

size_t character_count(std::string_view text) {
    size_t count = 0;
    for (size_t offset = 0; offset < text.size(); offset += character_length(text, offset))
        ++count;
    return count;
}

// The loop stops at the text's end, so an index past the last character gives the text's size.
size_t byte_offset_of_character(std::string_view text, size_t index) {
    size_t offset = 0;
    for (size_t i = 0; i < index && offset < text.size(); ++i)
        offset += character_length(text, offset);
    return offset;
}

// Counts the characters that start before offset; an offset past the end gives the full character
// count.
size_t character_index_of_byte(std::string_view text, size_t offset) {
    size_t index = 0;
    for (size_t at = 0; at < offset && at < text.size(); at += character_length(text, at))
        ++index;
    return index;
}

std::string_view first_characters(std::string_view text, size_t count) {
    return text.substr(0, byte_offset_of_character(text, count));
}

char32_t decode(std::string_view text, size_t offset) {
    const size_t length = character_length(text, offset);
    if (length == 0)
        return 0;
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (length == 1)
        return lead;
    // The mask keeps the lead byte's payload bits, and each continuation byte adds six more bits.
    // Example: the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
    char32_t character = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < length; ++i)
        character = (character << 6) | (static_cast<unsigned char>(text[offset + i]) & 0x3F);
    return character;
}

// The number of bytes follows from the code point's size: under 0x80 one byte, under 0x800 two,
// under 0x10000 three, otherwise four.
std::string encode(char32_t character) {
    std::string out;
    const auto c = static_cast<uint32_t>(character);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace corvane::ui::internal
