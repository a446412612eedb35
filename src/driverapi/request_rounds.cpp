/*
 * Runs the build, grow and send rounds for driver requests. build_once builds the request block
 * into the current request area and reports whether it fit, grew the area, or could not be built.
 * BuildRequest repeats this until the block fits; SendRequest also calls the driver and grows the
 * reply area when the reply is too large. Each round starts the block afresh at the area's current
 * address, so the payload callback runs again after every growth.
 */
#include "driverapi/request_rounds.h"

#include <algorithm>
#include <limits>

namespace corvane::driverapi {
namespace {

// The outcome of one build round: the block fit, the request area was grown so the block must be
// built again, or nothing can be sent.
enum class Built { Fits, Grew, Failed };

// One round of building: the block's length in `size`; the request area grows when it does not fit.
Built build_once(DriverChannel& channel, uint32_t code, const RequestPayload& payload, uint32_t& size) {
    // With no connection there is no area and the capacity is 0, so a block of any length fails
    // the fit test below.
    td_driver_shared_memory* area = channel.ConnectToDriver() ? channel.in_shmem() : nullptr;
    const uint32_t capacity = area != nullptr ? area->size : 0;
    tdtransfer_block builder;
    TDTransferStartWithRequest(&builder, area != nullptr ? area->address : nullptr, capacity, code);
    if (!payload(builder)) {
        size = 0;
        return Built::Failed;
    }
    // The builder still reports the full length the block needs, so a 300-byte block in a 256-byte
    // area asks the channel to grow the area to 300 and the round returns Grew.
    size = TDTransferEnd(&builder);
    if (size <= capacity)
        return Built::Fits;
    // TDTransferEnd saturates a length past 32 bits.
    if (size == std::numeric_limits<uint32_t>::max() || !channel.ResizeInputSharedMemory(size))
        return Built::Failed;
    return Built::Grew;
}

} // namespace

int BuildRequest(DriverChannel& channel, uint32_t code, const RequestPayload& payload, uint32_t* size) {
    uint32_t length = 0;
    // A Grew in every round falls out of the loop and is reported as a failure to grow, with
    // `size` the last length needed.
    for (int round = 0; round < kMaxRequestRounds; ++round) {
        const Built built = build_once(channel, code, payload, length);
        if (built == Built::Grew)
            continue;
        if (size != nullptr)
            *size = length;
        return built == Built::Fits ? 0 : kChannelRequestAreaGrowFailed;
    }
    if (size != nullptr)
        *size = length;
    return kChannelRequestAreaGrowFailed;
}

SentRequest SendRequest(DriverChannel& channel, uint32_t code, const RequestPayload& payload,
                        ReplyResize reply_resize) {
    SentRequest sent;
    for (int round = 0; round < kMaxRequestRounds; ++round) {
        uint32_t length = 0;
        const Built built = build_once(channel, code, payload, length);
        if (built == Built::Failed)
            return SentRequest{kChannelRequestAreaGrowFailed, length};
        if (built == Built::Grew) {
            // Recorded in case the rounds run out while the request area is still growing.
            sent = SentRequest{kChannelRequestAreaGrowFailed, length, true};
            continue;
        }
        uint32_t reply_length = 0;
        const int called = channel.CallDriverTransfer(reply_resize, &reply_length);
        if (called != kChannelReplyTooLarge)
            return SentRequest{called, length};
        // The reply area is grown to at least the request's length as well: a reply of 100 bytes
        // for a request of 400 grows it to 400.
        const uint32_t needed = std::max(reply_length, length);
        if (!channel.ResizeOutputSharedMemory(needed))
            return SentRequest{kChannelReplyAreaGrowFailed, needed};
        // The request is built and sent again in the next round; if the rounds run out, the caller
        // sees kChannelReplyTooLarge with `gave_up` set.
        sent = SentRequest{kChannelReplyTooLarge, length, true};
    }
    return sent;
}

} // namespace corvane::driverapi
