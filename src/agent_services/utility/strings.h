// C strings and length-prefixed strings for the agent's other parts.
//
// The far_ functions behave as their standard-library counterparts and take the same care from the
// caller (valid, zero-terminated input; room in the output). The functions that take spans check the
// room themselves and return a length, or kParamErr without writing past the output. A length-prefixed
// string is a length byte followed by at most 255 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::agent_services {

using Str255 = std::array<uint8_t, 256>;

// Lengths are 16-bit: a longer string counts as 65535 (the scan stops there).
uint16_t far_strlen(const char* text);
char* far_strcpy(char* destination, const char* source);
char* far_strncpy(char* destination, const char* source, std::size_t count);
int far_strncmp(const char* first, const char* second, std::size_t count);
// The blocks may overlap.
void* far_copy_buffer(void* destination, const void* source, std::size_t count);

// Room for any 32-bit value: "-2147483648" and the terminator.
inline constexpr std::size_t kItoaBytes = 12;

// Signed decimal, zero-terminated. Returns the length, or kParamErr when `out` is too small (it then
// holds "" if it has any room at all).
int16_t far_itoa(int32_t value, std::span<char> out);

// Returns the length copied, or kParamErr when the length byte claims more than `pstr` holds or `out`
// lacks room for the text and its terminator.
int16_t pstr_to_cstr(std::span<char> out, std::span<const uint8_t> pstr);

// A C string longer than 255 bytes is refused (kParamErr), never cut: the caller decides what to drop.
// Returns the length; on failure `out` holds the empty string if it has any room.
int16_t cstr_to_pstr(std::span<uint8_t> out, const char* cstr);

} // namespace corvane::agent_services
