// libFuzzer target for the readers and dumps of response blocks, which come from clients of the mouse
// driver. Whatever the bytes: nothing crashes or reads past them; a run of blocks accounts for every byte
// (read to the end, or stopped by a kParamErr before it); and every block the reader accepts encodes back
// to exactly the bytes it was read from, except for the bytes the reader is documented to ignore (the
// label after its end, the reserved bytes, the action link words), which the encoder writes as 0 with the
// checksums that follow from that. So no field is read loosely or dropped.
//
// Build with clang: -fsanitize=fuzzer,address,undefined, linking driverapi and the libraries under it
// (README.md). The corpus in tests/fixtures/driverapi/response_blocks/ also runs as a plain test
// (driverapi_responses_test).
#include "driverapi/response_block.h"
#include "driverapi/response_dump.h"
#include "driverapi/transfer_block.h"
#include "fuzz_checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using corvane::fuzz::require;

using namespace corvane::driverapi;

// Where the ignored bytes lie: in a block (its 4-byte length first), and within one action.
constexpr std::size_t kHeaderOffset = kTransferLengthBytes;
constexpr std::size_t kLabelOffset = kHeaderOffset + 4;
constexpr std::size_t kLabelReservedOffset = kLabelOffset + action_list_info::kNameBytes + 1;
constexpr std::size_t kActionsOffset = kHeaderOffset + response_block_header::kSize;
constexpr std::size_t kActionReservedOffset = 5;
constexpr std::size_t kActionLinkOffset = 12;

// Rewrites the checksum of the transfer block at `offset` to match its bytes.
void reseal(std::vector<uint8_t>& bytes, std::size_t offset) {
    uint8_t* block = bytes.data() + offset;
    const uint32_t length = TDTransferBlockLength(block);
    const uint16_t checksum = TDTransferChecksum(block, length);
    std::memcpy(block + length - kTransferChecksumBytes, &checksum, sizeof checksum);
}

// An accepted block as the builders would have written it.
std::vector<uint8_t> as_built(std::span<const uint8_t> block, const response_block& parsed) {
    std::vector<uint8_t> bytes(block.begin(), block.end());
    const auto label = bytes.begin() + kLabelOffset;
    std::fill(std::find(label, label + kMaxLabelBytes, uint8_t{0}), label + action_list_info::kNameBytes, 0);
    bytes[kLabelReservedOffset] = 0;
    std::size_t offset = kActionsOffset;
    for (std::size_t index = 0; index < parsed.actions.size(); ++index, offset += act_item::kSize) {
        bytes[offset + kActionReservedOffset] = 0;
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset + kActionLinkOffset), 4, 0);
    }
    for (std::size_t index = 0; index < parsed.dataspaces.size(); ++index) {
        reseal(bytes, offset);
        offset += TDTransferBlockLength(bytes.data() + offset);
    }
    reseal(bytes, 0);
    return bytes;
}

void check_run(std::span<const uint8_t> input) {
    const ResponseRun run = read_response_blocks(input);
    if (run.stop)
        require(run.length < input.size() && run.stop->code() == corvane::base::kParamErr);
    else
        require(run.length == input.size());

    std::size_t offset = 0;
    for (const response_block& block : run.blocks) {
        require(input.size() - offset >= kTransferMinimumBlock);
        const uint32_t length = TDTransferBlockLength(input.data() + offset);
        require(length <= input.size() - offset);
        const std::span<const uint8_t> bytes = input.subspan(offset, length);
        auto encoded = encode_response_block(block);
        require(encoded.ok() && *encoded == as_built(bytes, block));
        auto again = read_response_block(*encoded);
        require(again.ok() && again->length == encoded->size());
        offset += bytes.size();
    }
    require(offset == run.length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> input(data, size);
    check_run(input);
    std::string text;
    append_response_blocks(text, input);
    append_response_block(text, input);
    append_set_response_request(text, input);
    return 0;
}
