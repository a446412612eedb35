// What the transport and the wire codec may set on an event that its public interface keeps read-only.
#pragma once

#include "platform/ae/apple_event.h"

namespace corvane::ae::internal {

struct EventAccess {
    static void set_return_id(AppleEvent& event, int16_t return_id) { event.return_id_ = return_id; }
    static void set_sender(AppleEvent& event, const ProcessSerialNumber& sender, pid_t pid) {
        event.sender_ = sender;
        event.sender_pid_ = pid;
    }
    static void set_target(AppleEvent& event, const ProcessSerialNumber& target) { event.target_ = target; }
    // `parameters` must be a record of type 'reco'.
    static void set_parameters(AppleEvent& event, Descriptor parameters) {
        event.parameters_ = std::move(parameters);
    }
};

} // namespace corvane::ae::internal
