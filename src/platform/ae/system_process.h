// The system process (serial number 0:1) stand-in. What a program asks of it (restart, shut down, log
// out, and the dialogs that offer them) is not carried out: it is recorded as one line in the registry
// folder's "system-requests" file, for the session (or a test) to act on.
//
// Errors: kErrAEEventNotHandled (-1708) for an event the system process does not take; kIoErr or
// kPermErr when the file cannot be written or read.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/registry.h"
#include "platform/base/result.h"

#include <sys/types.h>

#include <vector>

namespace corvane::ae {

struct SystemRequest {
    AEEventID event_id = 0; // kAERestart, kAEShutDown, ...
    pid_t sender_pid = 0;
    friend bool operator==(const SystemRequest&, const SystemRequest&) = default;
};

// Records `event` (class 'aevt', ID one of rest, shut, logo, rlgo, rrst, rsdn) sent by `sender_pid`.
base::Status record_system_request(const Registry& registry, const AppleEvent& event, pid_t sender_pid);

// The requests recorded so far, oldest first.
base::Result<std::vector<SystemRequest>> read_system_requests(const Registry& registry);

} // namespace corvane::ae
