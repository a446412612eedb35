// The round trip every request to the mouse driver makes through a channel: build the request block in the
// request area; when it does not fit, grow the area to the block's size and build it again; send it; when
// the reply does not fit the reply area, grow that area and build and send again. The numbered requests,
// the preference store's button writes and the tests all go through here, so the growing is written once.
//
// Results are the channel's codes (driver_channel.h). Nothing here keeps state beyond the channel's;
// the payload callback runs inside the call, once per round, and nothing calls back afterwards.
#pragma once

#include "driverapi/driver_channel.h"
#include "driverapi/transfer_block.h"

#include <cstdint>
#include <functional>

namespace corvane::driverapi {

// Appends what follows the request header to `builder`; called again for every round, so it must add the
// same bytes each time. False abandons the request (kChannelRequestAreaGrowFailed: it cannot be built).
using RequestPayload = std::function<bool(tdtransfer_block& builder)>;

// Growing the request area and then the reply area takes two rounds; more means the sizes keep moving.
inline constexpr int kMaxRequestRounds = 4;

struct SentRequest {
    // 0 when the driver's reply block is in the reply area; else kChannelRequestAreaGrowFailed,
    // kChannelReplyAreaGrowFailed, kChannelReplyTooLarge (the rounds ran out) or the call's failure.
    int called = 0;
    // The size an area could not grow to with the two grow failures; else the request block's length.
    uint32_t size = 0;
    // The rounds ran out while an area was still growing; `called` says which.
    bool gave_up = false;
};

// Builds the request block of `code` at the start of the request area (connecting first), growing the area
// and building again until the block fits. An unconnected channel builds nothing and fails to grow. 0 with
// `size` set to the block's length, or kChannelRequestAreaGrowFailed with `size` the length it needed.
int BuildRequest(DriverChannel& channel, uint32_t code, const RequestPayload& payload,
                 uint32_t* size = nullptr);

// Builds as BuildRequest does and sends. With ReplyResize::Allowed the channel grows the reply area itself;
// with NotAllowed a reply that does not fit grows the reply area to the larger of the reply's and the
// request's size, and the request is built and sent again. At most kMaxRequestRounds rounds in all.
SentRequest SendRequest(DriverChannel& channel, uint32_t code, const RequestPayload& payload,
                        ReplyResize reply_resize);

} // namespace corvane::driverapi
