// libFuzzer target for the simulated mouse driver's handling of requests, whose payloads any client of the
// driver service chooses. The input is a series of requests carried out in order on one session of its
// own, so that state builds up: each is a 4-byte request code (taken modulo 40, so that unknown codes come
// up too), a 2-byte payload length and the payload (cut short where the input ends). Replies are delivered
// and messages taken as the daemon does.
//
// Whatever the bytes, nothing crashes; an unknown code answers -1; and a refused request answers one of
// the driver's negative codes, with no reply payload, and leaves the state as `describe` shows it, apart
// from the tallies that count requests and refused claims.
//
// Build with clang: -fsanitize=fuzzer,address,undefined, linking simdrivers_mouse and the libraries under
// it (README.md). The corpus in tests/fixtures/simdrivers/requests/ also runs as a plain test
// (simdrivers_test).
#include "fuzz_checks.h"
#include "simdrivers/mouse/driver_codes.h"
#include "simdrivers/mouse/mouse_state.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using corvane::fuzz::require;

using namespace corvane::simdrivers::mouse;

constexpr uint32_t kCodeRange = 40;
constexpr uint32_t kKnownCodes = 34;
constexpr uid_t kClientUid = 501;

bool is_driver_failure(int16_t result) {
    constexpr int16_t kFailures[] = {kResultUnknownRequest, kResultNotFound, kResultNoRoom,
                                     kResultNotPermitted,   kResultInUse,    kResultBadPayload};
    return std::find(std::begin(kFailures), std::end(kFailures), result) != std::end(kFailures);
}

std::vector<std::string> snapshot(const MouseState& state) {
    std::vector<std::string> lines;
    state.describe(lines);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("requests by code"); });
    for (std::string& line : lines) {
        if (!line.starts_with("active user:"))
            continue;
        const std::size_t tally = line.find(", refused ");
        if (tally != std::string::npos)
            line.erase(tally, line.find(',', tally + 1) - tally);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    MouseState state;
    const Caller caller{state.open_session(kClientUid), kClientUid};
    while (input.size() >= sizeof(uint32_t) + sizeof(uint16_t)) {
        uint32_t code = 0;
        uint16_t length = 0;
        std::memcpy(&code, input.data(), sizeof code);
        std::memcpy(&length, input.data() + sizeof code, sizeof length);
        input = input.subspan(sizeof code + sizeof length);
        const auto payload = input.first(std::min<std::size_t>(length, input.size()));
        input = input.subspan(payload.size());
        code %= kCodeRange;

        const std::vector<std::string> before = snapshot(state);
        const Reply reply = state.carry_out(caller, code, payload);
        if (code >= kKnownCodes)
            require(reply.result == kResultUnknownRequest);
        if (reply.result < 0) {
            require(is_driver_failure(reply.result) && reply.payload.empty());
            require(snapshot(state) == before);
        } else {
            state.reply_delivered(reply);
        }
        (void)state.take_messages();
    }
    return 0;
}
