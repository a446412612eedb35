/*
 * Converts between text and four-character codes at run time, with the first character in the most
 * significant byte, as the compile-time fourcc does.
 */
#include "platform/base/fourcc.h"

#include <cstdio>

namespace corvane::base {

std::optional<FourCharCode> fourcc_from_string(std::string_view text) {
    if (text.size() != 4)
        return std::nullopt;
    FourCharCode code = 0;
    for (char c : text)
        code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

std::string fourcc_to_string(FourCharCode code) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
        } else {
            char escaped[5];
            // The five-byte buffer holds the four characters of "\xNN" and the terminating null.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

} // namespace corvane::base
