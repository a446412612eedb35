// libFuzzer target for the decoders of Apple-event wire bytes (the connection opening, frames and
// descriptors). Not built by default; the corpus in tests/fixtures/ae runs through it as a plain test.
//
// Besides not crashing, a decoder must be exact: whatever it accepts encodes back to the same bytes.
#include "fuzz_checks.h"
#include "platform/ae/internal/wire.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using corvane::fuzz::require;
using corvane::fuzz::same_bytes;

using namespace corvane::ae::internal;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (auto hello = decode_hello(input); hello && hello->version == kWireVersion)
        require(same_bytes(encode_hello(*hello), input));
    if (auto answer = decode_hello_answer(input))
        require(same_bytes(encode_hello_answer(*answer), input));
    if (auto descriptor = decode_descriptor(input)) {
        auto encoded = encode_descriptor(*descriptor);
        require(encoded && same_bytes(*encoded, input));
    }
    if (auto frame = decode_frame(input)) {
        auto encoded = encode_frame(*frame);
        require(encoded && same_bytes(*encoded, input));
    }
    return 0;
}
