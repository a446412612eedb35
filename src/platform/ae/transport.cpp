/*
 * Carries Apple events between processes through Transport::Impl, which ties the registry, the
 * wire codec and the run loop together. register_process takes a serial number, listens on its
 * socket and publishes the record. send routes on the target: this process dispatches through its
 * handler table at once, the system process records a request, and any other target goes over one
 * cached outgoing connection per target that opens with a hello and matches replies to waiting
 * sends by sequence number. Connections from other processes are accepted, greeted, and their
 * events queued in pending_, then dispatched one per zero-delay timer, high priority first, with
 * replies queued on the same connection. Sends that wait run the loop nested inside wait_until,
 * and byte counts across all connections are shared.
 */
#include "platform/ae/transport.h"

#include "platform/ae/internal/event_access.h"
#include "platform/ae/internal/socket.h"
#include "platform/ae/internal/wire.h"
#include "platform/ae/system_process.h"
#include "platform/base/log.h"
#include "platform/base/macroman.h"
#include "platform/runloop/accept_backoff.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;
using internal::EventAccess;
using internal::IoResult;
using internal::PeerCredentials;
using internal::UniqueFd;
using runloop::FdEvents;

namespace {

// The cap on connections accepted from other processes at one time.
constexpr std::size_t kMaxIncomingConnections = 128;
// Counted over the accepted connections by the peer's pid.
constexpr std::size_t kMaxConnectionsPerPeer = 8;
// The cap on one connection's queued output; the total over all connections is held to
// kMaxQueuedBytes.
constexpr std::size_t kMaxOutboxBytes = 1024 * 1024;
// What one process keeps queued in all, in both directions: frames waiting for peers to read them, and
// events received and not yet handled. Beyond it a send fails with kMemFullErr and a sender's frames
// stay in its socket until the queue drains, so the sender's own queue fills and it gets that error.
constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// Frames read from one connection per callback, so that one busy sender cannot hold the loop.
constexpr std::size_t kMaxFramesPerRead = 256;
// A cap on the number of received events waiting for dispatch, next to the byte cap.
constexpr std::size_t kMaxPendingEvents = 4096;

void log_line(const std::string& text) {
    base::log_line("ae: " + text);
}

// Truncates to whole milliseconds: 1500 microseconds reads "1 ms".
std::string milliseconds_text(runloop::Duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

// The result of a send that waits, filled in by the connection's callback.
struct Wait {
    // Set by receive_reply when the reply arrives, or by close_outgoing when the connection ends
    // first.
    bool done = false;
    // The connection's closing reason, when it closed while the send waited.
    std::optional<Error> failure;
    AppleEvent reply;
};

// Holds what both directions share: the socket, its watch, the peer's credentials and the frames
// the socket has not yet taken.
struct Connection {
    uint64_t id = 0;
    UniqueFd fd;
    // Declared after the fd, so the watch ends before the fd closes.
    runloop::FdWatch watch;
    PeerCredentials peer;
    // Outgoing: set once the peer's hello answer accepts; Incoming: set once the peer's hello has
    // been taken.
    bool handshaken = false;
    // Once set, the fd is reset and enqueue refuses the connection.
    bool closed = false;
    // The peer reads no more (it may have sent its events and quit): what is left to read still counts.
    bool output_closed = false;
    // Frames in sending order; each is sent whole or not at all.
    std::deque<std::vector<uint8_t>> outbox;
    // The sum of the outbox's frame sizes; it is also counted in outbox_bytes_.
    std::size_t outbox_bytes = 0;
};

// A connection this process opened to send events; replies come back on it.
struct Outgoing : Connection {
    ProcessSerialNumber target;
    // Taken for each frame built, including one whose enqueue then fails.
    uint32_t next_sequence = 1;
    // The waits of the sends now blocked on this connection, by sequence number; the Wait objects
    // live in those sends' frames.
    std::map<uint32_t, Wait*> waits;
    // The first reason the connection closed for, which send_to_peer returns to its caller.
    std::optional<Error> closed_because;
};

// A connection a sender opened to this process.
struct Incoming : Connection {
    // Stays kNoProcess unless the registry gives the hello's serial number to the connected pid.
    ProcessSerialNumber sender = kNoProcess;
};

// A received event waiting for dispatch. wire_bytes is counted in pending_bytes_, arrival orders
// events of equal priority, the connection is held weakly so a closed one is not kept alive, and
// reply_sequence is set only when the sender waits.
struct PendingEvent {
    AppleEvent event;
    std::size_t wire_bytes = 0;
    Priority priority = Priority::Normal;
    uint64_t arrival = 0;
    std::weak_ptr<Incoming> connection;
    std::optional<uint32_t> reply_sequence;
};

// Packs both halves into one map key: 0:17 gives 17.
uint64_t psn_key(const ProcessSerialNumber& psn) {
    return (static_cast<uint64_t>(psn.high) << 32) | psn.low;
}

// An empty path when the link cannot be read.
std::filesystem::path own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace

class Transport::Impl {
public:
    Impl(runloop::RunLoop& loop, Registry registry, TransportOptions options)
        : loop_(loop), registry_(std::move(registry)), default_timeout_(options.default_timeout) {}

    // Only a registered transport has a record and a socket to withdraw.
    ~Impl() {
        if (psn_ != kNoProcess)
            registry_.withdraw(psn_);
    }

    Status register_process(const ProcessIdentity& identity);
    Result<AppleEvent> send(const AppleEvent& event, const SendOptions& options);
    Status flush(Timeout timeout);

    // These members are public for the accessors of Transport.
    runloop::RunLoop& loop_;
    Registry registry_;
    HandlerTable handlers_;
    runloop::Duration default_timeout_;
    ProcessSerialNumber psn_ = kNoProcess;

private:
    Result<AppleEvent> dispatch_own(AppleEvent event, const SendOptions& options);
    Result<AppleEvent> send_to_system(AppleEvent event, const SendOptions& options);
    Result<AppleEvent> send_to_peer(const AppleEvent& event, const SendOptions& options);
    Status wait_until(const std::function<bool()>& done, Timeout timeout, const std::string& what);
    void block_on_sockets();

    Result<std::shared_ptr<Outgoing>> open_connection(const ProcessSerialNumber& target);
    Status enqueue(Connection& connection, std::vector<uint8_t> frame);
    IoResult flush_outbox(Connection& connection);
    void on_outgoing(const std::shared_ptr<Outgoing>& connection, FdEvents ready);
    void receive_reply(Outgoing& connection, std::span<const uint8_t> bytes);
    void close_outgoing(Outgoing& connection, const Error& reason);

    void accept_all();
    void on_incoming(const std::shared_ptr<Incoming>& connection, FdEvents ready);
    void read_incoming(const std::shared_ptr<Incoming>& connection);
    void receive_hello(Incoming& connection, std::span<const uint8_t> bytes);
    void close_incoming(Incoming& connection);
    void abandon_output(Incoming& connection);
    void drop_misbehaving(Incoming& connection, const std::string& reason);

    void schedule_dispatch();
    void dispatch_next();

    int16_t next_return_id();

    UniqueFd listener_;
    runloop::FdWatch listener_watch_;
    // Shared by incoming and outgoing connections; it keys incoming_.
    uint64_t next_connection_id_ = 1;
    std::map<uint64_t, std::shared_ptr<Incoming>> incoming_;
    // Keyed by psn_key of the target, so at most one cached connection per target.
    std::map<uint64_t, std::shared_ptr<Outgoing>> outgoing_;
    std::vector<PendingEvent> pending_;
    std::size_t pending_bytes_ = 0;
    std::size_t outbox_bytes_ = 0; // over every connection
    // Made only by register_process, the only place where the listener that calls accept_all is
    // set up.
    std::unique_ptr<runloop::AcceptBackoff> backoff_;
    uint64_t next_arrival_ = 0;
    // Registered only while a dispatch is scheduled; schedule_dispatch uses that to keep to one
    // timer.
    runloop::Timer dispatch_timer_;
    int16_t last_return_id_ = 0;
};

// Registration.

Status Transport::Impl::register_process(const ProcessIdentity& identity) {
    // Checked before a serial number is taken, so a bad name uses up none.
    if (identity.name.size() > 255 || !base::utf8::is_valid(identity.name))
        return Error(base::kParamErr, "a process name is UTF-8 of at most 255 bytes");
    auto psn = registry_.allocate_psn();
    if (!psn)
        return psn.error();
    // The socket listens before the record is published, so a peer that finds the record can
    // connect; failures after this point unlink the socket again.
    const auto socket_path = registry_.socket_path(*psn);
    auto listener = internal::listen_at(socket_path);
    if (!listener)
        return listener.error();
    auto watch = loop_.add_fd(listener->get(), FdEvents::Readable, [this](FdEvents) { accept_all(); });
    if (!watch) {
        unlink(socket_path.c_str());
        return watch.error();
    }
    ProcessInfo info;
    info.psn = *psn;
    info.signature = identity.signature;
    info.type = identity.type;
    info.name = identity.name;
    info.mode = identity.mode;
    info.pid = getpid();
    info.location = identity.location.empty() ? own_executable() : identity.location;
    if (auto published = registry_.publish(info); !published) {
        unlink(socket_path.c_str());
        return published.error();
    }
    // Members are set only after every step succeeded, so a failed registration leaves the
    // transport unregistered.
    listener_ = std::move(*listener);
    listener_watch_ = std::move(*watch);
    backoff_ = std::make_unique<runloop::AcceptBackoff>(
        loop_, listener_watch_, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    // Set last: the destructor withdraws the record only when this is set.
    psn_ = *psn;
    return {};
}

// Sending.

int16_t Transport::Impl::next_return_id() {
    // Return IDs are never -1 (which asks for one) nor 0.
    do {
        // Counts 1, 2, … 32767 and then starts again at 1.
        last_return_id_ = static_cast<int16_t>(last_return_id_ == INT16_MAX ? 1 : last_return_id_ + 1);
    } while (last_return_id_ == kAutoGenerateReturnID || last_return_id_ == 0);
    return last_return_id_;
}

Result<AppleEvent> Transport::Impl::send(const AppleEvent& event, const SendOptions& options) {
    if (event.is_null())
        return Error(kErrAENotAEDesc, "the null event cannot be sent");
    if (options.timeout.kind() == Timeout::Kind::After &&
        options.timeout.duration() < runloop::Duration::zero())
        return Error(base::kParamErr, "a time-out cannot be negative");
    // The caller's event stays as given; only the copy gets a return ID.
    AppleEvent outgoing = event;
    if (outgoing.return_id() == kAutoGenerateReturnID)
        EventAccess::set_return_id(outgoing, next_return_id());
    const ProcessSerialNumber& target = outgoing.target();
    if (target == kNoProcess)
        return Error(kProcNotFound, "the event has no target");
    // The own process, named either way, is served in this call without any socket.
    if (target == kCurrentProcess || (psn_ != kNoProcess && target == psn_))
        return dispatch_own(std::move(outgoing), options);
    if (target == kSystemProcess)
        return send_to_system(std::move(outgoing), options);
    return send_to_peer(outgoing, options);
}

// The handler runs inside this call, so the time-out plays no part and the handler's status is
// ignored. The reply stays null when the sender does not wait; psn_ is kNoProcess when the
// transport is unregistered.
Result<AppleEvent> Transport::Impl::dispatch_own(AppleEvent event, const SendOptions& options) {
    EventAccess::set_sender(event, psn_, getpid());
    AppleEvent reply = options.reply == ReplyMode::WaitReply ? AppleEvent::reply_to(event) : AppleEvent();
    (void)handlers_.dispatch(event, reply);
    if (!reply.is_null())
        EventAccess::set_sender(reply, psn_, getpid());
    return reply;
}

// An event the system process does not take does not fail the send: without a reply it gives a
// null reply, and with one the reply carries kErrAEEventNotHandled as its error number. Only other
// recording errors are returned.
Result<AppleEvent> Transport::Impl::send_to_system(AppleEvent event, const SendOptions& options) {
    EventAccess::set_sender(event, psn_, getpid());
    auto recorded = record_system_request(registry_, event, getpid());
    if (!recorded && recorded.code() != kErrAEEventNotHandled)
        return recorded.error();
    if (options.reply == ReplyMode::NoReply)
        return AppleEvent();
    AppleEvent reply = AppleEvent::reply_to(event);
    if (!recorded)
        (void)reply.put_param(kKeyErrorNumber, Descriptor::int32(recorded.code()));
    // Replies from the system process carry pid 0.
    EventAccess::set_sender(reply, kSystemProcess, 0);
    return reply;
}

Result<AppleEvent> Transport::Impl::send_to_peer(const AppleEvent& event, const SendOptions& options) {
    const uint64_t key = psn_key(event.target());
    std::shared_ptr<Outgoing> connection;
    bool reused = false;
    if (auto found = outgoing_.find(key); found != outgoing_.end()) {
        connection = found->second;
        reused = true;
    }
    uint32_t sequence = 0;
    // At most two rounds: the cached connection, then one freshly opened if that one turns out
    // closed.
    for (;;) {
        if (!connection) {
            auto opened = open_connection(event.target());
            if (!opened)
                return opened.error();
            connection = std::move(*opened);
        }
        // The sequence is taken before encoding, so a failed round leaves a gap in the numbers.
        sequence = connection->next_sequence++;
        auto frame =
            internal::encode_frame(internal::EventFrame{sequence, options.reply, options.priority, event});
        if (!frame)
            return frame.error();
        auto queued = enqueue(*connection, std::move(*frame));
        if (queued)
            break;
        // Only a closed connection is retried; kMemFullErr and encoding errors go back to the
        // caller directly.
        if (queued.code() != kConnectionInvalid)
            return queued.error();
        // The peer may have said why it closed (a refused version) before we noticed.
        on_outgoing(connection, FdEvents::Readable);
        // Does nothing when on_outgoing has just closed the connection, so closed_because keeps
        // that earlier reason.
        close_outgoing(*connection, queued.error());
        // A cached connection may have died unnoticed since the last send: try a fresh one once.
        if (!reused)
            return *connection->closed_because;
        connection.reset();
        reused = false;
    }
    if (options.reply == ReplyMode::NoReply)
        return AppleEvent();

    // The Wait lives on this stack frame; its pointer is registered only after the event is queued
    // and erased before every return below, so the connection never holds it past this call.
    Wait wait;
    connection->waits[sequence] = &wait;
    auto waited =
        wait_until([&] { return wait.done; }, options.timeout, "reply from " + to_string(event.target()));
    connection->waits.erase(sequence);
    // A wait can be done and failed when close_outgoing woke it; done is checked first, so a reply
    // that arrived still wins over the time-out.
    if (wait.done) {
        if (wait.failure)
            return *wait.failure;
        return std::move(wait.reply);
    }
    return waited.error();
}

Status Transport::Impl::wait_until(const std::function<bool()>& done, Timeout timeout,
                                   const std::string& what) {
    bool timed_out = false;
    runloop::Timer timer;
    // Standard uses the default time-out, After its own duration; None sets no timer and waits for
    // ever.
    runloop::Duration limit = default_timeout_;
    if (timeout.kind() == Timeout::Kind::After)
        limit = timeout.duration();
    if (timeout.kind() != Timeout::Kind::None) {
        // The timer only sets a flag that the loop's stop condition reads.
        auto added = loop_.add_one_shot(limit, [&timed_out] { timed_out = true; });
        if (!added)
            return added.error();
        timer = std::move(*added);
    }
    const auto finished = [&] { return done() || timed_out; };
    for (;;) {
        // Runs the loop nested inside the caller's callback until the reply or the time-out.
        const auto result = loop_.run_until(finished);
        if (done())
            return {};
        if (timed_out)
            return Error(kErrAETimeout, "no " + what + " within " + milliseconds_text(limit));
        if (result == runloop::RunResult::Stopped) {
            // The stop was meant for the run this wait interrupted.
            loop_.stop();
            return Error(kErrAEWaitCanceled, "the run loop was stopped while waiting for " + what);
        }
        if (result == runloop::RunResult::Finished)
            return Error(kConnectionInvalid, "nothing left that could bring the " + what);
        // For any other outcome, blocks in poll on the sockets before running the loop again.
        block_on_sockets();
    }
}

// Polls with no time limit the listener (unless the accept back-off has paused it) and every
// connection, asking for writability only where output is queued. It returns when any of them is
// ready; with no descriptors at all it returns at once.
void Transport::Impl::block_on_sockets() {
    std::vector<pollfd> fds;
    if (listener_.get() >= 0 && !(backoff_ && backoff_->paused()))
        fds.push_back({listener_.get(), POLLIN, 0});
    const auto add = [&](const Connection& connection) {
        if (connection.fd.get() >= 0)
            fds.push_back({connection.fd.get(),
                           static_cast<short>(POLLIN | (connection.outbox.empty() ? 0 : POLLOUT)), 0});
    };
    for (const auto& [id, connection] : incoming_)
        add(*connection);
    for (const auto& [id, connection] : outgoing_)
        add(*connection);
    if (!fds.empty())
        (void)poll(fds.data(), fds.size(), -1);
}

// Waits until the outbox of every connection, both directions, is empty; received events still
// waiting for dispatch do not count.
Status Transport::Impl::flush(Timeout timeout) {
    const auto all_sent = [this] {
        const auto empty = [](const auto& entry) { return entry.second->outbox.empty(); };
        return std::all_of(outgoing_.begin(), outgoing_.end(), empty) &&
               std::all_of(incoming_.begin(), incoming_.end(), empty);
    };
    if (all_sent())
        return {};
    return wait_until(all_sent, timeout, "room in the peers' sockets");
}

// Connections this process opens.

Result<std::shared_ptr<Outgoing>> Transport::Impl::open_connection(const ProcessSerialNumber& target) {
    // The registry lookup removes a stale record. After connecting, the peer must be an allowed
    // uid and must have the pid the record names, so a socket bound by another process is not
    // used.
    auto record = registry_.find(target);
    if (!record)
        return record.error();
    auto fd = internal::connect_to(registry_.socket_path(target));
    if (!fd)
        return fd.error();
    auto peer = internal::peer_credentials(fd->get());
    if (!peer)
        return peer.error();
    if (!internal::peer_allowed(peer->uid, geteuid()))
        return Error(kConnectionInvalid, "process " + to_string(target) + " is served by uid " +
                                             std::to_string(peer->uid) + ", another user");
    if (peer->pid != record->pid)
        return Error(kConnectionInvalid, "the socket of process " + to_string(target) + " is held by pid " +
                                             std::to_string(peer->pid) + ", not by pid " +
                                             std::to_string(record->pid));
    auto connection = std::make_shared<Outgoing>();
    connection->id = next_connection_id_++;
    connection->fd = std::move(*fd);
    connection->peer = *peer;
    connection->target = target;
    std::weak_ptr<Outgoing> weak = connection;
    // Holding the connection weakly makes the callback do nothing once the connection has been
    // dropped.
    auto watch = loop_.add_fd(connection->fd.get(), FdEvents::Readable, [this, weak](FdEvents ready) {
        if (auto alive = weak.lock())
            on_outgoing(alive, ready);
    });
    if (!watch)
        return watch.error();
    connection->watch = std::move(*watch);
    // The hello is the first frame queued, so the peer reads it before any event; when it cannot
    // be queued, the connection is dropped along with its watch and fd and is never cached.
    CORVANE_TRY(enqueue(*connection, internal::encode_hello({internal::kWireVersion, psn_})));
    // Replaces any earlier connection to the same target.
    outgoing_[psn_key(target)] = connection;
    return connection;
}

// Sends at once when nothing is queued, else appends behind the queued frames so order is kept.
Status Transport::Impl::enqueue(Connection& connection, std::vector<uint8_t> frame) {
    if (connection.closed)
        return Error(kConnectionInvalid,
                     "the connection to pid " + std::to_string(connection.peer.pid) + " is closed");
    if (connection.outbox.empty()) {
        switch (internal::send_frame(connection.fd.get(), frame)) {
        case IoResult::Done:
            return {};
        case IoResult::Closed:
            return Error(kConnectionInvalid,
                         "the connection to pid " + std::to_string(connection.peer.pid) + " closed");
        case IoResult::WouldBlock:
            break;
        }
    }
    // Held to the per-connection cap and, across all connections, to kMaxQueuedBytes; with 1 MiB
    // already queued for one peer, any further frame for it fails with kMemFullErr.
    if (connection.outbox_bytes + frame.size() > kMaxOutboxBytes ||
        outbox_bytes_ + frame.size() > kMaxQueuedBytes)
        return Error(base::kMemFullErr, "too much is queued for pid " + std::to_string(connection.peer.pid));
    connection.outbox_bytes += frame.size();
    outbox_bytes_ += frame.size();
    connection.outbox.push_back(std::move(frame));
    (void)connection.watch.set_interest(FdEvents::Readable | FdEvents::Writable);
    return {};
}

// A frame leaves the queue only when sent whole; WouldBlock keeps it at the front for the next
// try, and once the queue is empty the interest goes back to reading only.
IoResult Transport::Impl::flush_outbox(Connection& connection) {
    while (!connection.outbox.empty()) {
        const auto result = internal::send_frame(connection.fd.get(), connection.outbox.front());
        if (result != IoResult::Done)
            return result;
        connection.outbox_bytes -= connection.outbox.front().size();
        outbox_bytes_ -= connection.outbox.front().size();
        connection.outbox.pop_front();
    }
    (void)connection.watch.set_interest(FdEvents::Readable);
    return IoResult::Done;
}

// Writes first, then reads up to kMaxFramesPerRead frames, stopping as soon as the connection
// closes.
void Transport::Impl::on_outgoing(const std::shared_ptr<Outgoing>& connection, FdEvents ready) {
    const std::string peer =
        "process " + to_string(connection->target) + " (pid " + std::to_string(connection->peer.pid) + ")";
    if (runloop::has(ready, FdEvents::Writable) && flush_outbox(*connection) == IoResult::Closed) {
        close_outgoing(*connection, Error(kConnectionInvalid, "the connection to " + peer + " closed"));
        return;
    }
    // A hang-up or an error is read too, so that receive_frame reports the close.
    if (!runloop::has(ready, FdEvents::Readable | FdEvents::HangUp | FdEvents::Error))
        return;
    for (std::size_t count = 0; count < kMaxFramesPerRead && !connection->closed; ++count) {
        auto received = internal::receive_frame(connection->fd.get(), internal::kMaxFrameSize);
        if (received.result == IoResult::WouldBlock)
            return;
        if (received.result == IoResult::Closed) {
            close_outgoing(*connection, Error(kConnectionInvalid, "the connection to " + peer + " closed"));
            return;
        }
        // A frame larger than the cap ends the connection rather than being decoded.
        if (received.wire_size > internal::kMaxFrameSize) {
            const std::string reason = "frame of " + std::to_string(received.wire_size) +
                                       " bytes exceeds the limit of " +
                                       std::to_string(internal::kMaxFrameSize);
            log_line("dropped the connection to " + peer + ": " + reason);
            close_outgoing(*connection, Error(kConnectionInvalid, reason));
            return;
        }
        receive_reply(*connection, received.bytes);
    }
}

// The first frame on a connection must be the hello answer; after it, only reply frames are taken.
void Transport::Impl::receive_reply(Outgoing& connection, std::span<const uint8_t> bytes) {
    const std::string peer =
        "process " + to_string(connection.target) + " (pid " + std::to_string(connection.peer.pid) + ")";
    const auto misbehaved = [&](const std::string& reason) {
        log_line("dropped the connection to " + peer + ": " + reason);
        close_outgoing(connection, Error(kConnectionInvalid, peer + ": " + reason));
    };
    if (!connection.handshaken) {
        auto answer = internal::decode_hello_answer(bytes);
        if (!answer)
            return misbehaved(answer.error().context());
        if (answer->verdict == internal::Verdict::Refused) {
            log_line(peer + " refused the connection: " + answer->message);
            return close_outgoing(
                connection, Error(kConnectionInvalid, peer + " refused the connection: " + answer->message));
        }
        // An accepting answer must carry this process's version, or the connection is dropped.
        if (answer->version != internal::kWireVersion)
            return misbehaved("accepted with protocol version " + std::to_string(answer->version));
        connection.handshaken = true;
        return;
    }
    auto frame = internal::decode_frame(bytes);
    if (!frame)
        return misbehaved(frame.error().context());
    auto* reply = std::get_if<internal::ReplyFrame>(&*frame);
    if (reply == nullptr)
        return misbehaved("an event on a reply connection");
    // A reply nobody waits for any more (its wait timed out) is dropped.
    const auto waiting = connection.waits.find(reply->sequence);
    // Unknown sequence numbers are passed over without closing the connection.
    if (waiting == connection.waits.end())
        return;
    Wait& wait = *waiting->second;
    wait.reply = std::move(reply->reply);
    // Sender and target come from what the connection is known to reach, not from the frame.
    EventAccess::set_sender(wait.reply, connection.target, connection.peer.pid);
    EventAccess::set_target(wait.reply, psn_);
    wait.done = true;
}

// Runs once per connection. It wakes every waiting send with the reason, and takes the connection
// out of outgoing_ only if the map still holds this one, so a newer connection to the same target
// stays cached.
void Transport::Impl::close_outgoing(Outgoing& connection, const Error& reason) {
    if (connection.closed)
        return;
    connection.closed = true;
    connection.closed_because = reason;
    for (auto& [sequence, wait] : connection.waits) {
        wait->failure = reason;
        wait->done = true;
    }
    connection.watch.remove();
    connection.fd.reset();
    connection.outbox.clear();
    // Subtracted before zeroing, so the total over all connections stays right.
    outbox_bytes_ -= connection.outbox_bytes;
    connection.outbox_bytes = 0;
    if (auto found = outgoing_.find(psn_key(connection.target));
        found != outgoing_.end() && found->second.get() == &connection)
        outgoing_.erase(found);
}

// Connections other processes open.

void Transport::Impl::accept_all() {
    // Accepts until none is left. A resource shortage is reported to the back-off, which may pause
    // the listener; any other failure just ends this round.
    for (;;) {
        int error = 0;
        UniqueFd fd = internal::accept_from(listener_.get(), error);
        if (fd.get() < 0) {
            if (runloop::AcceptBackoff::is_shortage(error))
                backoff_->failed(error, "ae: cannot accept a connection");
            break;
        }
        backoff_->succeeded();
        auto peer = internal::peer_credentials(fd.get());
        // A connection whose credentials cannot be read is dropped without logging.
        if (!peer)
            continue;
        if (!internal::peer_allowed(peer->uid, geteuid())) {
            log_line("refused a connection from uid " + std::to_string(peer->uid) + " (pid " +
                     std::to_string(peer->pid) + "): another user");
            continue;
        }
        std::size_t from_peer = 0;
        for (const auto& [id, incoming] : incoming_)
            from_peer += incoming->peer.pid == peer->pid ? 1 : 0;
        // Example: with 8 connections already open from one pid, the ninth from it is refused.
        if (incoming_.size() >= kMaxIncomingConnections || from_peer >= kMaxConnectionsPerPeer) {
            log_line("refused a connection from pid " + std::to_string(peer->pid) + ": too many connections");
            continue;
        }
        auto connection = std::make_shared<Incoming>();
        connection->id = next_connection_id_++;
        connection->fd = std::move(fd);
        connection->peer = *peer;
        std::weak_ptr<Incoming> weak = connection;
        auto watch = loop_.add_fd(connection->fd.get(), FdEvents::Readable, [this, weak](FdEvents ready) {
            if (auto alive = weak.lock())
                on_incoming(alive, ready);
        });
        // The accepted descriptor goes with the connection when it cannot be watched.
        if (!watch)
            continue;
        connection->watch = std::move(*watch);
        incoming_[connection->id] = connection;
        // What the sender queued before we accepted joins this round of dispatch.
        read_incoming(connection);
    }
    // Scheduled once after the loop, so events read from all new connections are ranked together.
    schedule_dispatch();
}

// A failed write gives up only the output: what the peer sent is still read and dispatched.
void Transport::Impl::on_incoming(const std::shared_ptr<Incoming>& connection, FdEvents ready) {
    if (runloop::has(ready, FdEvents::Writable) && flush_outbox(*connection) == IoResult::Closed)
        abandon_output(*connection);
    if (runloop::has(ready, FdEvents::Readable | FdEvents::HangUp | FdEvents::Error))
        read_incoming(connection);
    schedule_dispatch();
}

// Reads until the socket is empty, the connection closes, the per-call frame count is reached or
// the pending queue is full.
void Transport::Impl::read_incoming(const std::shared_ptr<Incoming>& connection) {
    for (std::size_t count = 0; count < kMaxFramesPerRead && !connection->closed; ++count) {
        // Full: the rest waits in the socket, and the sender's own queue fills.
        if (pending_.size() >= kMaxPendingEvents || pending_bytes_ >= kMaxQueuedBytes)
            return;
        auto received = internal::receive_frame(connection->fd.get(), internal::kMaxFrameSize);
        if (received.result == IoResult::WouldBlock)
            return;
        if (received.result == IoResult::Closed)
            return close_incoming(*connection);
        if (received.wire_size > internal::kMaxFrameSize)
            return drop_misbehaving(*connection, "frame of " + std::to_string(received.wire_size) +
                                                     " bytes exceeds the limit of " +
                                                     std::to_string(internal::kMaxFrameSize));
        if (!connection->handshaken) {
            receive_hello(*connection, received.bytes);
            // receive_hello may close the connection, which the loop condition then sees.
            continue;
        }
        auto frame = internal::decode_frame(received.bytes);
        if (!frame)
            return drop_misbehaving(*connection, frame.error().context());
        auto* event = std::get_if<internal::EventFrame>(&*frame);
        if (event == nullptr)
            return drop_misbehaving(*connection, "a reply on an event connection");
        // The sender is what the hello proved, or kNoProcess; the frame itself does not choose it.
        EventAccess::set_sender(event->event, connection->sender, connection->peer.pid);
        EventAccess::set_target(event->event, psn_);
        PendingEvent pending;
        pending.event = std::move(event->event);
        pending.priority = event->priority;
        pending.arrival = next_arrival_++;
        // The encoded size is what pending_bytes_ counts against kMaxQueuedBytes.
        pending.wire_bytes = received.bytes.size();
        pending_bytes_ += pending.wire_bytes;
        pending.connection = connection;
        // Without a reply sequence, dispatch sends nothing back.
        if (event->reply == ReplyMode::WaitReply)
            pending.reply_sequence = event->sequence;
        pending_.push_back(std::move(pending));
    }
}

// A hello of another version gets a refusal sent straight to the socket, not queued, and the
// connection is closed whether or not the refusal got through.
void Transport::Impl::receive_hello(Incoming& connection, std::span<const uint8_t> bytes) {
    auto hello = internal::decode_hello(bytes);
    if (!hello)
        return drop_misbehaving(connection, hello.error().context());
    if (hello->version != internal::kWireVersion) {
        const std::string text = "Apple-event protocol version " + std::to_string(hello->version) +
                                 " is not supported; this process speaks version " +
                                 std::to_string(internal::kWireVersion);
        log_line("refused pid " + std::to_string(connection.peer.pid) + ": " + text);
        (void)internal::send_frame(
            connection.fd.get(),
            internal::encode_hello_answer({internal::kWireVersion, internal::Verdict::Refused, text}));
        return close_incoming(connection);
    }
    // The sender's serial number counts only when the registry gives it to the connected pid.
    if (hello->sender != kNoProcess) {
        auto record = registry_.find(hello->sender);
        if (record && record->pid == connection.peer.pid)
            connection.sender = hello->sender;
    }
    // If the answer cannot be queued, output is given up but the connection stays handshaken and
    // its events are still read.
    if (!enqueue(connection, internal::encode_hello_answer({})))
        abandon_output(connection);
    connection.handshaken = true;
}

// Runs once per connection. Events already pending keep only a weak reference, so their replies
// are skipped once it is gone.
void Transport::Impl::close_incoming(Incoming& connection) {
    if (connection.closed)
        return;
    connection.closed = true;
    connection.watch.remove();
    connection.fd.reset();
    connection.outbox.clear();
    outbox_bytes_ -= connection.outbox_bytes;
    connection.outbox_bytes = 0;
    incoming_.erase(connection.id);
}

// The connection stays open for reading; replies to its events are dropped from now on.
void Transport::Impl::abandon_output(Incoming& connection) {
    connection.output_closed = true;
    connection.outbox.clear();
    outbox_bytes_ -= connection.outbox_bytes;
    connection.outbox_bytes = 0;
    (void)connection.watch.set_interest(FdEvents::Readable);
}

void Transport::Impl::drop_misbehaving(Incoming& connection, const std::string& reason) {
    log_line("dropped the connection of pid " + std::to_string(connection.peer.pid) + ": " + reason);
    close_incoming(connection);
}

// Dispatch.

void Transport::Impl::schedule_dispatch() {
    // At most one dispatch timer at a time; the zero delay runs dispatch from the loop rather than
    // inside the calling callback.
    if (pending_.empty() || dispatch_timer_.is_registered())
        return;
    if (auto timer = loop_.add_one_shot(runloop::Duration::zero(), [this] { dispatch_next(); }))
        dispatch_timer_ = std::move(*timer);
}

void Transport::Impl::dispatch_next() {
    if (pending_.empty())
        return;
    // High priority ranks first, then the earlier arrival. Example: normal arrival 3, high arrival
    // 5, normal arrival 4 are dispatched as 5, 3, 4.
    const auto next =
        std::min_element(pending_.begin(), pending_.end(), [](const auto& left, const auto& right) {
            if (left.priority != right.priority)
                return left.priority == Priority::High;
            return left.arrival < right.arrival;
        });
    // The event is taken out and the next dispatch scheduled before the handler runs, so a handler
    // that runs the loop itself still lets later events through.
    PendingEvent item = std::move(*next);
    pending_.erase(next);
    pending_bytes_ -= item.wire_bytes;
    // The rest go one per iteration, so events arriving meanwhile are ranked with them.
    schedule_dispatch();

    AppleEvent reply = item.reply_sequence ? AppleEvent::reply_to(item.event) : AppleEvent();
    (void)handlers_.dispatch(item.event, reply);
    if (!item.reply_sequence)
        return;
    auto connection = item.connection.lock();
    // The reply is dropped when its connection is gone or can no longer be written.
    if (!connection || connection->closed || connection->output_closed)
        return;
    auto frame = internal::encode_frame(internal::ReplyFrame{*item.reply_sequence, reply});
    // When the reply cannot be encoded, a reply holding only the encoding error's code is sent
    // instead.
    if (!frame) {
        // The sender still gets an answer: the reason its reply could not travel.
        AppleEvent failure = AppleEvent::reply_to(item.event);
        (void)failure.put_param(kKeyErrorNumber, Descriptor::int32(frame.code()));
        frame = internal::encode_frame(internal::ReplyFrame{*item.reply_sequence, failure});
    }
    // When even that cannot be queued, the connection's output is given up.
    if (!frame || !enqueue(*connection, std::move(*frame)))
        abandon_output(*connection);
}

// The public face.

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type, as the unique_ptr's deleter needs.
Transport::~Transport() = default;

Result<std::unique_ptr<Transport>> Transport::create(runloop::RunLoop& loop,
                                                     const std::optional<ProcessIdentity>& identity,
                                                     TransportOptions options) {
    // Without an identity the transport can send but has no socket to receive on, and its psn
    // stays kNoProcess.
    if (options.default_timeout < runloop::Duration::zero())
        return Error(base::kParamErr, "a time-out cannot be negative");
    auto registry = Registry::open();
    if (!registry)
        return registry.error();
    auto impl = std::make_unique<Impl>(loop, std::move(*registry), options);
    if (identity)
        CORVANE_TRY(impl->register_process(*identity));
    return std::unique_ptr<Transport>(new Transport(std::move(impl)));
}

ProcessSerialNumber Transport::psn() const {
    return impl_->psn_;
}

const Registry& Transport::registry() const {
    return impl_->registry_;
}

HandlerTable& Transport::handlers() {
    return impl_->handlers_;
}

runloop::Duration Transport::default_timeout() const {
    return impl_->default_timeout_;
}

void Transport::set_default_timeout(runloop::Duration timeout) {
    // Negative values are clamped to zero here, whereas create refuses them.
    impl_->default_timeout_ = std::max(timeout, runloop::Duration::zero());
}

Result<AppleEvent> Transport::send(const AppleEvent& event, const SendOptions& options) {
    return impl_->send(event, options);
}

Status Transport::flush(Timeout timeout) {
    return impl_->flush(timeout);
}

} // namespace corvane::ae
