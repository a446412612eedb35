/*
 * Connects clients to the simulated mouse state through pairs of shared areas.
 * MouseConnection::external_method counts each selector call, checks its argument counts, consults
 * the fault plan, then dispatches to area creation, area release or one of the two call forms.
 * Each call form copies the request out of one area, passes it through MouseDriver::carry_out to
 * the shared MouseState under this connection's session, and writes the reply into a second area.
 * The session is opened in the constructor and closed in the destructor. The driver's counters,
 * fault plan and state are shared by every connection on the same driver.
 */
#include "simdrivers/mouse_driver.h"

#include "driverapi/requests.h"
#include "driverapi/transfer_block.h"

#include <cstring>
#include <limits>
#include <optional>

namespace corvane::simdrivers {

using base::Error;
using base::Result;
using iokit::IOReturn;
using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNoMemory;
using iokit::kIOReturnNoResources;
using iokit::kIOReturnNoSpace;
using iokit::kIOReturnSuccess;
using iokit::kIOReturnUnsupported;
using iokit::MethodResult;

namespace {

// The smallest request block: length, request code, checksum.
constexpr uint32_t kMinimumRequestBlock = 10;
// The smallest flattened request: length and request code.
constexpr uint32_t kMinimumFlattenedRequest = 8;

// Every answer carries exactly one output scalar, defaulting to 0, because external_method demands
// a scalar output count of one.
MethodResult answer(IOReturn code, uint64_t output = 0) {
    MethodResult result;
    result.code = code;
    result.scalars.push_back(output);
    return result;
}

// memcpy reads the word at any alignment, in host byte order.
uint32_t read_u32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The request block copied out of shared memory; nothing when its length word is out of bounds. The client
// can change shared memory at any moment: the length word is read once and the block is copied before
// anything in it is looked at.
std::optional<std::vector<uint8_t>> copy_request(std::span<const uint8_t> shared, uint32_t minimum_length) {
    // The length counts the length word itself, since the copy runs from the first byte, so for
    // transfer calls it must be at least 10 and for flattened calls at least 8.
    const uint32_t length = read_u32(shared.data());
    if (length < minimum_length || length > shared.size())
        return std::nullopt;
    return std::vector<uint8_t>(shared.begin(), shared.begin() + length);
}

// The payload stretched or cut to `length` bytes; stretching repeats the request's contents.
std::vector<uint8_t> shaped_payload(std::vector<uint8_t> payload, std::size_t length,
                                    std::span<const uint8_t> filler) {
    // Example: a 3-byte payload shaped to 7 bytes with filler {a, b} gets a, b, a, b at indices 3
    // to 6; with an empty filler the new bytes stay zero, and a shorter length simply cuts the
    // payload.
    const std::size_t produced = payload.size();
    payload.resize(length);
    for (std::size_t index = produced; index < length && !filler.empty(); ++index)
        payload[index] = filler[(index - produced) % filler.size()];
    return payload;
}

} // namespace

// The driver.

MouseDriver::Reply MouseDriver::carry_out(const mouse::Caller& caller, uint32_t request_code,
                                          std::span<const uint8_t> payload) {
    // Only codes at or beyond driverapi::kRequestCodeCount are counted as unknown; a code inside
    // that range still answered with kResultUnknownRequest is not counted.
    Reply reply = state_.carry_out(caller, request_code, payload);
    if (reply.result == kResultUnknownRequest && request_code >= driverapi::kRequestCodeCount)
        ++counters_.unknown_requests;
    return reply;
}

// Selector 3 is not a known selector, so its slot in the array is reported together with the calls
// beyond the array.
void MouseDriver::describe(std::vector<std::string>& lines) const {
    const auto& calls = counters_.selector_calls;
    lines.push_back("mouse driver: calls selector 0: " + std::to_string(calls[0]) + ", selector 1: " +
                    std::to_string(calls[1]) + ", selector 2: " + std::to_string(calls[2]) +
                    ", selector 4: " + std::to_string(calls[4]) +
                    ", other selectors: " + std::to_string(calls[3] + counters_.other_selector_calls));
    lines.push_back("mouse driver: requests " + std::to_string(counters_.requests) + ", refused blocks " +
                    std::to_string(counters_.refused_blocks) + ", unknown requests " +
                    std::to_string(counters_.unknown_requests) + ", replies too large " +
                    std::to_string(counters_.replies_too_large) + ", maps " + std::to_string(counters_.maps) +
                    ", unmaps " + std::to_string(counters_.unmaps));
    state_.describe(lines);
}

// A connection.

MouseConnection::MouseConnection(MouseDriver& driver, AreaAllocator& allocator,
                                 const iokit::PeerCredentials& peer)
    : driver_(driver), allocator_(allocator), peer_(peer), session_(driver.state().open_session(peer.uid)) {}

// Closing the session here ends whatever the client left pending in the shared state along with
// the connection.
MouseConnection::~MouseConnection() {
    driver_.state().close_session(session_);
}

// Ids above 32 bits are refused before the cast, so 0x100000001 cannot wrap to area 1.
MouseConnection::Area* MouseConnection::find(uint64_t id) {
    if (id > std::numeric_limits<uint32_t>::max())
        return nullptr;
    auto found = areas_.find(static_cast<uint32_t>(id));
    return found == areas_.end() ? nullptr : &found->second;
}

// Refusing one area for both roles keeps the reply from being written over the request block it
// was taken from.
std::pair<MouseConnection::Area*, MouseConnection::Area*> MouseConnection::call_areas(uint64_t request_id,
                                                                                      uint64_t reply_id) {
    Area* request = find(request_id);
    Area* reply = find(reply_id);
    if (request == nullptr || reply == nullptr || request == reply)
        return {nullptr, nullptr};
    return {request, reply};
}

// Counting comes before any check, so refused and unsupported calls are counted too; a fault is
// consulted only for calls whose shape is already valid.
MethodResult MouseConnection::external_method(const SelectorCall& call) {
    MouseCounters& counters = driver_.counters();
    if (call.selector < counters.selector_calls.size())
        ++counters.selector_calls[call.selector];
    else
        ++counters.other_selector_calls;

    const bool known = call.selector == kSelectorNewArea || call.selector == kSelectorReleaseArea ||
                       call.selector == kSelectorFlattenedCall || call.selector == kSelectorTransferCall;
    if (!known)
        return MethodResult{kIOReturnUnsupported, {}, {}};
    // Area creation and release take one scalar; both call forms take the request-area id and the
    // reply-area id.
    const std::size_t inputs =
        call.selector == kSelectorNewArea || call.selector == kSelectorReleaseArea ? 1 : 2;
    if (call.scalars.size() != inputs || call.scalar_output_count != 1 || call.structure_bytes != 0 ||
        call.structure_output_capacity != 0)
        return MethodResult{kIOReturnBadArgument, {}, {}};
    if (auto fault = driver_.faults().on_call(FaultPoint::Selector, call.selector))
        return answer(fault->code, fault->output);

    switch (call.selector) {
    case kSelectorNewArea:
        return new_area(call.scalars[0]);
    case kSelectorReleaseArea:
        return release_area(call.scalars[0]);
    case kSelectorFlattenedCall:
        return flattened(call.scalars[0], call.scalars[1]);
    // Only the transfer selector can reach this branch after the known-selector check.
    default:
        return transfer(call.scalars[0], call.scalars[1]);
    }
}

// Example: a request of 5000 bytes becomes (5000 + 4095) / 4096 * 4096 = 8192; 1 byte becomes
// 4096; 16 MiB stays as it is. Ids come from a counter that only grows, so a released id is not
// handed out again.
MethodResult MouseConnection::new_area(uint64_t requested_size) {
    if (requested_size == 0 || requested_size > kMaxAreaSize)
        return answer(kIOReturnBadArgument);
    if (areas_.size() >= kMaxAreasPerConnection)
        return answer(kIOReturnNoResources);
    const auto size =
        static_cast<uint32_t>((requested_size + kAreaPageSize - 1) / kAreaPageSize * kAreaPageSize);
    auto memory = allocator_.allocate(size);
    if (!memory.ok())
        return answer(kIOReturnNoMemory);
    const uint32_t id = next_area_id_++;
    areas_.emplace(id, Area{std::move(*memory), 0});
    return answer(kIOReturnSuccess, id);
}

// find checks the id's range before the narrowing cast used by erase.
MethodResult MouseConnection::release_area(uint64_t id) {
    if (find(id) == nullptr)
        return answer(kIOReturnBadArgument);
    areas_.erase(static_cast<uint32_t>(id));
    return answer(kIOReturnSuccess, 0);
}

// The validation routine returns a pointer into the private copy, so the payload handed to the
// state cannot change under it. Both a bad length word and a failed validation count as refused
// blocks; a request is counted only once it has passed both.
MethodResult MouseConnection::transfer(uint64_t request_id, uint64_t reply_id) {
    MouseCounters& counters = driver_.counters();
    auto [request_area, reply_area] = call_areas(request_id, reply_id);
    if (request_area == nullptr)
        return answer(kIOReturnBadArgument);
    const auto copied = copy_request(request_area->memory->bytes(), kMinimumRequestBlock);
    if (!copied) {
        ++counters.refused_blocks;
        return answer(kIOReturnBadArgument);
    }
    const std::vector<uint8_t>& request = *copied;
    const auto length = static_cast<uint32_t>(request.size());
    uint32_t payload_length = 0;
    uint32_t request_code = 0;
    const uint8_t* payload =
        driverapi::TDTransferValidateWithRequest(request.data(), length, &payload_length, &request_code);
    if (payload == nullptr) {
        ++counters.refused_blocks;
        return answer(kIOReturnBadArgument);
    }
    ++counters.requests;
    MouseDriver::Reply reply = driver_.carry_out(mouse::Caller{session_, peer_.uid}, request_code,
                                                 std::span(payload, payload_length));

    FaultPlan& faults = driver_.faults();
    std::size_t block_length = kMinimumReplyBlock + reply.payload.size();
    // A forced length below the smallest reply block is ignored; otherwise the payload is
    // stretched or cut so the block has exactly that length, using the request's bytes after its
    // length word as filler.
    if (auto forced = faults.forced_reply_length(); forced && *forced >= kMinimumReplyBlock) {
        block_length = *forced;
        const std::span<const uint8_t> contents(request.data() + driverapi::kTransferLengthBytes,
                                                length - driverapi::kTransferMinimumBlock);
        reply.payload = shaped_payload(std::move(reply.payload), block_length - kMinimumReplyBlock, contents);
    }
    const std::span<uint8_t> out = reply_area->memory->bytes();
    // The call still succeeds and reports the length needed; reply_delivered is not called, so the
    // state does not treat this reply as delivered.
    if (block_length > out.size()) {
        ++counters.replies_too_large;
        return answer(kIOReturnSuccess, block_length);
    }

    driverapi::tdtransfer_block builder;
    driverapi::TDTransferStartWithResult(&builder, out.data(), static_cast<uint32_t>(out.size()));
    driverapi::TDTransferAdd(&builder, reply.payload.data(), static_cast<uint32_t>(reply.payload.size()));
    driverapi::TDTransferEndWithResult(&builder, reply.result);
    if (auto corruption = faults.corruption()) {
        // The checksum fault flips the low bit of the block's last byte; any other corruption
        // overwrites the length word with the area size plus one, a length that cannot fit the
        // area.
        if (*corruption == ReplyCorruption::Checksum) {
            out[block_length - 1] ^= 0x01;
        } else {
            const auto past_the_area = static_cast<uint32_t>(out.size() + 1);
            std::memcpy(out.data(), &past_the_area, sizeof past_the_area);
        }
    }
    // The fault plan is told after the block is written, and only then is the reply reported as
    // delivered.
    faults.reply_written();
    driver_.state().reply_delivered(reply);
    return answer(kIOReturnSuccess, block_length);
}

// The request code is the second 4-byte word and the payload is everything after byte 8; no
// checksum is involved in either direction.
MethodResult MouseConnection::flattened(uint64_t request_id, uint64_t reply_id) {
    MouseCounters& counters = driver_.counters();
    auto [request_area, reply_area] = call_areas(request_id, reply_id);
    if (request_area == nullptr)
        return answer(kIOReturnBadArgument);
    const auto copied = copy_request(request_area->memory->bytes(), kMinimumFlattenedRequest);
    if (!copied) {
        ++counters.refused_blocks;
        return answer(kIOReturnBadArgument);
    }
    const std::vector<uint8_t>& request = *copied;
    ++counters.requests;
    MouseDriver::Reply reply =
        driver_.carry_out(mouse::Caller{session_, peer_.uid}, read_u32(request.data() + 4),
                          std::span(request).subspan(kMinimumFlattenedRequest));

    // Example: a 10-byte payload gives a reply of 4 + 2 + 10 = 16 bytes.
    const std::size_t reply_length = sizeof(uint32_t) + sizeof(int16_t) + reply.payload.size();
    const std::span<uint8_t> out = reply_area->memory->bytes();
    if (reply_length > out.size()) {
        ++counters.replies_too_large;
        // Unlike the transfer call, this form reports no needed length and writes nothing.
        return answer(kIOReturnNoSpace);
    }
    const auto length_word = static_cast<uint32_t>(reply_length);
    std::memcpy(out.data(), &length_word, sizeof length_word);
    std::memcpy(out.data() + sizeof length_word, &reply.result, sizeof reply.result);
    if (!reply.payload.empty())
        std::memcpy(out.data() + sizeof length_word + sizeof reply.result, reply.payload.data(),
                    reply.payload.size());
    driver_.state().reply_delivered(reply);
    return answer(kIOReturnSuccess, 0);
}

// The returned pointer is owned by the area's unique_ptr and stays valid only while the area
// remains in areas_. Each map raises the area's count, which unmap lowers.
Result<AreaMemory*> MouseConnection::map(uint32_t id) {
    if (auto fault = driver_.faults().on_call(FaultPoint::Map))
        return Error(fault->code, "mapping failed by request");
    Area* area = find(id);
    if (area == nullptr)
        return Error(kIOReturnBadArgument, "no area " + std::to_string(id) + " on this connection");
    ++area->mapped;
    ++driver_.counters().maps;
    return area->memory.get();
}

// Unmapping an area more times than it was mapped is refused, so the count never drops below zero.
IOReturn MouseConnection::unmap(uint32_t id) {
    if (auto fault = driver_.faults().on_call(FaultPoint::Unmap))
        return fault->code;
    Area* area = find(id);
    if (area == nullptr || area->mapped == 0)
        return kIOReturnBadArgument;
    --area->mapped;
    ++driver_.counters().unmaps;
    return kIOReturnSuccess;
}

// Session details come first, then one line per area in ascending id order, as the std::map keeps
// them.
void MouseConnection::describe(std::vector<std::string>& lines) const {
    driver_.state().describe_session(session_, lines);
    for (const auto& [id, area] : areas_) {
        lines.push_back("area " + std::to_string(id) + ": " + std::to_string(area.memory->bytes().size()) +
                        " bytes, mapped " + std::to_string(area.mapped));
    }
}

} // namespace corvane::simdrivers
