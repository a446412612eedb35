// Four-character codes: Apple-event classes and IDs, process signatures, descriptor types.
// 'tdkx' is stored big-endian in a 32-bit word, as the platform does, so the first character is the
// most significant byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::base {

using FourCharCode = uint32_t;

// Compile-time form for constants: fourcc("tdkx").
consteval FourCharCode fourcc(const char (&text)[5]) {
    return (static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}

// Runtime form: exactly four bytes, or nothing.
std::optional<FourCharCode> fourcc_from_string(std::string_view text);

// The four bytes as text; bytes outside printable ASCII are shown as \xNN so logs stay readable.
std::string fourcc_to_string(FourCharCode code);

} // namespace corvane::base
