// UTF-8 helpers for the text classes: they count, cut and step by characters (code points) so that no
// edit or line break splits one. Bytes that are not valid UTF-8 count as one character each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::ui::internal {

// The byte length of the character that starts at `offset` (1 for a stray byte); 0 at the end.
size_t character_length(std::string_view text, size_t offset);
// The byte offset of the character before `offset` (0 at the start).
size_t previous_character(std::string_view text, size_t offset);
size_t character_count(std::string_view text);
// The byte offset of character number `index`, or the text's size when it has fewer characters.
size_t byte_offset_of_character(std::string_view text, size_t index);
// The character index of a byte offset (which must fall on a character boundary).
size_t character_index_of_byte(std::string_view text, size_t offset);
// The first `count` characters.
std::string_view first_characters(std::string_view text, size_t count);
// The character that starts at `offset` (a stray byte stands for itself).
char32_t decode(std::string_view text, size_t offset);
// One character as UTF-8.
std::string encode(char32_t character);

} // namespace corvane::ui::internal
