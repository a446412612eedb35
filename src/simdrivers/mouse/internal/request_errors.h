// How the request handlers of the mouse state refuse a payload: an error carrying the driver's negative
// result code and the reason, which the session keeps for the dump.
#pragma once

#include "platform/base/result.h"
#include "simdrivers/mouse/driver_codes.h"

#include <cstddef>
#include <span>
#include <string>

namespace corvane::simdrivers::mouse::internal {

inline base::Error bad_payload(std::string reason) {
    return base::Error(kResultBadPayload, std::move(reason));
}
inline base::Error not_found(std::string reason) {
    return base::Error(kResultNotFound, std::move(reason));
}
inline base::Error no_room(std::string reason) {
    return base::Error(kResultNoRoom, std::move(reason));
}
inline base::Error not_permitted(std::string reason) {
    return base::Error(kResultNotPermitted, std::move(reason));
}

// "a payload of 3 bytes where 8 belong"
inline std::string payload_size_text(std::size_t actual, std::size_t expected) {
    return "a payload of " + std::to_string(actual) + " bytes where " + std::to_string(expected) + " belong";
}

// Refuses any payload but an empty one.
inline base::Status expect_no_payload(std::span<const uint8_t> payload) {
    if (!payload.empty())
        return bad_payload(payload_size_text(payload.size(), 0));
    return {};
}

inline base::Status expect_payload_size(std::span<const uint8_t> payload, std::size_t size) {
    if (payload.size() != size)
        return bad_payload(payload_size_text(payload.size(), size));
    return {};
}

} // namespace corvane::simdrivers::mouse::internal
