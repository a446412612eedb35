// The text a paste-text response stores: at most 32000 bytes of UTF-8 and a zero byte, in the response's
// dataspace. Cutting keeps whole characters (a prefix of code points), so a character is never split;
// reading a dataspace stops at its first zero byte or its end, whichever comes first, and decodes the
// bytes as UTF-8, invalid sequences becoming U+FFFD. Pure functions; no errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

inline constexpr std::size_t kPasteTextLimit = 32000;
// A paste-text label uses at most this many characters of the text.
inline constexpr std::size_t kPasteTextLabelCharacters = 64;

// The longest prefix of whole characters of `utf8` (valid UTF-8) that is at most `limit` bytes long.
std::string_view cut_paste_text(std::string_view utf8, std::size_t limit = kPasteTextLimit);

// The dataspace for a text: the cut text and a zero byte.
std::vector<uint8_t> paste_text_dataspace(std::string_view utf8);

// A dataspace's text, read within its length up to the first zero, as valid UTF-8.
std::string read_dataspace_text(std::span<const uint8_t> data);

// `text` as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string decode_utf8_with_replacement(std::string_view text);

// The first `count` characters of valid UTF-8.
std::string_view first_characters(std::string_view utf8, std::size_t count);

} // namespace corvane::mouse_pane
