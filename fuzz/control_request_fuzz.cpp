// libFuzzer target for the simulated drivers' control protocol: the frames corvane-simdriverd reads from
// any process of its user, and the commands they carry. The input is a request frame; it is decoded as
// a request (and, for the decoder's sake, as a reply), and a request of our version is carried out on a
// fresh in-process simulation as the daemon would.
//
// Whatever the bytes, nothing crashes; a decoder is exact (what it accepts encodes back to the same
// bytes); a command answers done or failed with a text that ends in a newline.
//
// Not built by default (the "fuzz" preset builds it); the corpus in tests/fixtures/simdrivers/control/
// also runs as a plain test (simdrivers_control_corpus_test).
#include "fuzz_checks.h"
#include "simdrivers/control_commands.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/simulation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using corvane::fuzz::require;
using corvane::fuzz::same_bytes;

namespace control = corvane::simdrivers::control;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (auto reply = control::decode_reply(input); reply.ok())
        require(same_bytes(control::encode(*reply), input));
    auto request = control::decode_request(input);
    if (!request.ok() || request->version != control::kVersion)
        return 0;
    require(same_bytes(control::encode(*request), input));
    corvane::simdrivers::Simulation simulation;
    const auto result = corvane::simdrivers::run_command(simulation, request->words,
                                                         [] { return std::vector<std::string>{}; });
    require(result.status == control::kDone || result.status == control::kFailed);
    require(!result.text.empty() && result.text.back() == '\n');
    return 0;
}
