/*
 * Wraps standard C string routines and converts between C strings and length-prefixed strings. The
 * span-taking functions check room before writing, and on failure they call refuse, which leaves
 * an empty string in either form and returns kParamErr.
 */
#include "agent_services/utility/strings.h"

#include "platform/base/result.h"

#include <cstring>
#include <limits>

namespace corvane::agent_services {
namespace {

constexpr std::size_t kMaxPascalLength = 255;

template <typename Char>
int16_t refuse(std::span<Char> out) {
    // Zeroing the first element gives an empty string in either form: a terminator for C text, a
    // zero length byte for a length-prefixed string.
    if (!out.empty())
        out[0] = 0;
    return base::kParamErr;
}

} // namespace

uint16_t far_strlen(const char* text) {
    // strnlen stops after 65535 bytes, so the cast never wraps.
    return static_cast<uint16_t>(::strnlen(text, std::numeric_limits<uint16_t>::max()));
}

char* far_strcpy(char* destination, const char* source) {
    return std::strcpy(destination, source);
}

char* far_strncpy(char* destination, const char* source, std::size_t count) {
    return std::strncpy(destination, source, count);
}

int far_strncmp(const char* first, const char* second, std::size_t count) {
    return std::strncmp(first, second, count);
}

void* far_copy_buffer(void* destination, const void* source, std::size_t count) {
    // A zero count returns at once without calling memmove.
    return count == 0 ? destination : std::memmove(destination, source, count);
}

int16_t far_itoa(int32_t value, std::span<char> out) {
    // The magnitude in unsigned arithmetic, so that INT32_MIN has one too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // The worst case is ten digits and a sign, 11 characters, within kItoaBytes.
    char reversed[kItoaBytes];
    std::size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        reversed[length++] = '-';
    // Room is checked after the digits are built: -45 builds "54-", length 3, and needs 4 bytes of
    // out.
    if (out.size() < length + 1)
        return refuse(out);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = reversed[length - 1 - i];
    out[length] = '\0';
    return static_cast<int16_t>(length);
}

int16_t pstr_to_cstr(std::span<char> out, std::span<const uint8_t> pstr) {
    // The length byte must fit inside the span: {3,'a','b','c'} passes when out has at least 4
    // chars, while {5,'a'} is refused.
    if (pstr.empty() || pstr[0] > pstr.size() - 1 || out.size() < std::size_t{pstr[0]} + 1)
        return refuse(out);
    const std::size_t length = pstr[0];
    std::memcpy(out.data(), pstr.data() + 1, length);
    out[length] = '\0';
    return static_cast<int16_t>(length);
}

int16_t cstr_to_pstr(std::span<uint8_t> out, const char* cstr) {
    if (cstr == nullptr)
        return refuse(out);
    // Scanning at most 256 bytes is enough to detect an over-long string without reading all of
    // it.
    const std::size_t length = ::strnlen(cstr, kMaxPascalLength + 1);
    if (length > kMaxPascalLength || out.size() < length + 1)
        return refuse(out);
    // No terminator is written; the length byte alone marks the end.
    out[0] = static_cast<uint8_t>(length);
    std::memcpy(out.data() + 1, cstr, length);
    return static_cast<int16_t>(length);
}

} // namespace corvane::agent_services
