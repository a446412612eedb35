// The mouse-request fuzz target's corpus, run as a plain test: every file goes through the target (which
// traps when a check fails), and its requests, carried out in order, get the results the table names.
#include "corpus.h"
#include "driverapi/driver_messages.h"
#include "simdrivers/mouse/driver_codes.h"
#include "simdrivers/mouse/mouse_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::simdrivers::mouse {
namespace {

// The client's user is made the active user first (by root, as an agent's claim would be), so its
// requests reach the driver's state.
void make_active(MouseState& state, uid_t uid) {
    uint8_t claim[16] = {8, 0, 0, 0, 98, 0, 1, 0};
    const int32_t user = static_cast<int32_t>(uid);
    std::memcpy(claim + 8, &user, sizeof user);
    claim[12] = static_cast<uint8_t>(corvane::driverapi::ActiveUserAction::Claim);
    (void)state.carry_out(Caller{state.open_session(0), 0}, 2, claim);
    (void)state.take_messages();
}

// The results of the file's requests (code, u16 payload length, payload; codes modulo 40) on one session.
std::vector<int16_t> results_of(std::span<const uint8_t> input) {
    MouseState state;
    make_active(state, 501);
    const Caller caller{state.open_session(501), 501};
    std::vector<int16_t> results;
    while (input.size() >= 6) {
        uint32_t code = 0;
        uint16_t length = 0;
        std::memcpy(&code, input.data(), sizeof code);
        std::memcpy(&length, input.data() + sizeof code, sizeof length);
        input = input.subspan(6);
        const auto payload = input.first(std::min<std::size_t>(length, input.size()));
        input = input.subspan(payload.size());
        results.push_back(state.carry_out(caller, code % 40, payload).result);
    }
    return results;
}

TEST(MouseRequestCorpus, EveryFileGetsItsResultsAndHoldsUnderTheFuzzTarget) {
    const std::map<std::string, std::vector<int16_t>> expected = {
        // Editor at work, a new set, a URL and a menu of three items stored and read back, relabelled,
        // editor done, the set's application comes to the front.
        {"edit_a_set_and_read_it_back.bin", {1, 1, 5, 5, 4, 1, 1, 1, 1, 1, 1}},
        // A global dataspace allocated (256), written, read, measured; a local one allocated and all
        // local ones freed; a global item, a set item, the cache and the pointer written.
        {"dataspaces_and_items.bin", {256, 1, 1, 16, 0, 1, 1, 1, 1, 1, 1}},
        {"refusals_change_nothing.bin",
         {kResultUnknownRequest, kResultBadPayload, kResultBadPayload, kResultBadPayload, kResultNotPermitted,
          kResultDone, kResultBadPayload, kResultNotPermitted, kResultNotFound, kResultBadPayload}},
        // The second request's payload is cut where the file ends: a label without its zero.
        {"cut_short.bin", {kResultDone, kResultBadPayload}},
    };
    test::check_corpus("simdrivers/requests", expected,
                       [](const std::string& name, const std::vector<uint8_t>& bytes, const auto& wanted) {
                           EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
                           EXPECT_EQ(results_of(bytes), wanted) << name;
                       });
}

} // namespace
} // namespace corvane::simdrivers::mouse
