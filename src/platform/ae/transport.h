// The Apple-event transport of one process: its registration in the per-user registry (registry.h), its
// own SOCK_SEQPACKET socket, its handler table, and sending events to other processes, to itself and to
// the system process.
//
// Receiving. Connections are accepted only from the same user or root (SO_PEERCRED); others are logged
// and closed, as are connections beyond 128 in all or 8 from one process. Received events wait for
// their handlers up to 4 MiB in all; beyond that the senders' frames stay in their sockets, so a sender
// that floods fills its own queue and gets kMemFullErr. When accept runs out of descriptors or memory
// the listener pauses (runloop/accept_backoff.h). Each connection opens with a magic and version
// exchange; a version mismatch is refused with a text naming both versions. Frames are size- and
// depth-capped (internal/wire.h); a frame that breaks the protocol is logged ("ae: dropped the connection
// of pid N: <reason>" through the platform logger, platform/base/log.h) and only that connection is
// closed. Events that arrive are queued and dispatched one
// per run-loop iteration, high priority first, then in order of arrival, so that everything pending at the
// time competes.
//
// Callbacks. Handlers run only from the run loop (a zero-delay timer), never inside a call of this
// module, with one exception that the platform defines: an event addressed to the process itself
// (kCurrentProcess or its own serial number) is dispatched directly inside `send`.
//
// Waiting. A send that waits for its reply runs the loop nested (RunLoop::run_until) until the reply
// arrives, the peer's connection closes (kConnectionInvalid, -609, at once), the time-out passes
// (kErrAETimeout, -1712) or the loop is stopped (kErrAEWaitCanceled, -1711; the stop is passed on to the
// enclosing run). While it waits, the process keeps serving: other sources fire, and incoming events are
// dispatched, so two processes that wait on each other do not deadlock. The time-out is measured on the
// loop's clock; on a ManualClock time does not move during a wait, so there the wait blocks on the
// transport's own sockets and ends only by its reply, the peer's death or a stop.
//
// A send without reply never blocks: what the peer's socket does not take at once is queued (up to
// 1 MiB per peer and 4 MiB in all, else kMemFullErr) and written as the loop runs; `flush` waits for the
// queues to empty (for a tool that exits right after sending). Its result is the null event.
//
// Errors of `send`: kProcNotFound (-600) when the target is not a running registered process;
// kConnectionInvalid (-609) when the peer refuses, breaks the protocol, belongs to another user, or
// dies; kErrAETimeout; kErrAEWaitCanceled; kErrAENotAEDesc for a null event; kParamErr for an event too
// large for a frame or a negative time-out; kMemFullErr as above. A handler's failure is not an error of
// `send`: it comes back as the reply's 'errn' (an unknown class and ID as -1708), as on the platform.
//
// Ownership. The loop must outlive the transport; the transport must not be destroyed from inside one of
// its handlers or while a send waits. Destroying it withdraws the registration and closes every socket.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/handler_table.h"
#include "platform/ae/process_info.h"
#include "platform/ae/registry.h"
#include "platform/ae/send_options.h"
#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace corvane::ae {

// How a process registers. The name is UTF-8, at most 255 bytes.
struct ProcessIdentity {
    FourCharCode signature = 0;
    FourCharCode type = fourcc("APPL");
    std::string name;
    uint32_t mode = 0; // kModeOnlyBackground for a process without user interface
    // Empty: this program's executable.
    std::filesystem::path location;
};

struct TransportOptions {
    // What Timeout::standard() means.
    runloop::Duration default_timeout = std::chrono::seconds(60);
};

class Transport {
public:
    // With an identity the process registers and can receive events; without one it can only send (and
    // receive the replies), as a command-line tool does. Errors: those of Registry::open, kParamErr for a
    // bad identity, kIoErr when the socket cannot be made.
    static base::Result<std::unique_ptr<Transport>> create(runloop::RunLoop& loop,
                                                           const std::optional<ProcessIdentity>& identity,
                                                           TransportOptions options = {});
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // This process's serial number; kNoProcess when it did not register.
    [[nodiscard]] ProcessSerialNumber psn() const;
    [[nodiscard]] const Registry& registry() const;
    [[nodiscard]] HandlerTable& handlers();

    [[nodiscard]] runloop::Duration default_timeout() const;
    void set_default_timeout(runloop::Duration timeout);

    // Sends `event` to its target. See the header comment for what comes back.
    base::Result<AppleEvent> send(const AppleEvent& event, const SendOptions& options);

    // Waits until every queued frame has been handed to its peer's socket (or the peer is gone).
    // kErrAETimeout, kErrAEWaitCanceled as for a send.
    base::Status flush(Timeout timeout);

private:
    class Impl;
    explicit Transport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace corvane::ae
