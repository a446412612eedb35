// libFuzzer target for the driver host's decoder of client frames (and the clients' decoder of the
// host's): whatever the bytes, decoding must not crash, and a frame that decodes must encode back to
// exactly the same bytes, so that no field is read loosely.
//
// Build with clang: -fsanitize=fuzzer,address,undefined, linking platform_iokit. The corpus in
// tests/fixtures/iokit/requests/ also runs as a plain test (platform_iokit_host_test).
#include "platform/iokit/wire_protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace wire = corvane::iokit::wire;
    const std::span<const uint8_t> frame(data, size);
    if (auto request = wire::decode_host_bound(frame); request.ok()) {
        if (wire::encode(*request) != std::vector<uint8_t>(frame.begin(), frame.end()))
            __builtin_trap();
    }
    if (auto reply = wire::decode_client_bound(frame); reply.ok()) {
        if (wire::encode(*reply) != std::vector<uint8_t>(frame.begin(), frame.end()))
            __builtin_trap();
    }
    return 0;
}
