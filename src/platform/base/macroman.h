// Text in the system's 8-bit encoding, Mac Roman ("…" is 0xC9, "•" is 0xA5, "é" is 0x8E).
// Internally all text is UTF-8; driver labels, 31-byte names and legacy files use Mac Roman.
//
// Strict conversion fails (kParamErr) on a character Mac Roman cannot hold or on invalid UTF-8; lossy
// conversion writes "?" in its place. Byte bounds never split a character.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::base::macroman {

enum class Conversion { Strict, Lossy };

// UTF-8 to Mac Roman.
Result<std::string> from_utf8(std::string_view utf8, Conversion mode);

// UTF-8 to Mac Roman, keeping at most `max_bytes` bytes (whole characters only).
Result<std::string> from_utf8_bounded(std::string_view utf8, size_t max_bytes, Conversion mode);

// Mac Roman to UTF-8; every byte has a character, so this cannot fail.
std::string to_utf8(std::string_view mac_roman);

} // namespace corvane::base::macroman

namespace corvane::base::utf8 {

bool is_valid(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view bounded_prefix(std::string_view text, size_t max_bytes);

} // namespace corvane::base::utf8
