// What the fuzz targets check with: a failed check traps, which libFuzzer reports as a crash with the
// input that caused it (and which fails the plain corpus tests under g++).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::fuzz {

inline void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Whether a decoder's input encodes back to itself.
inline bool same_bytes(const std::vector<uint8_t>& encoded, std::span<const uint8_t> input) {
    return std::equal(encoded.begin(), encoded.end(), input.begin(), input.end());
}

} // namespace corvane::fuzz
