/*
 * Serves the ServiceRegistry to other processes over a seqpacket socket driven by the run loop.
 * accept_clients admits each peer within the capacity and per-user limits and gives it a read
 * watch and a handshake deadline. read_client takes one frame per wake-up and passes it to
 * handle_frame, which routes it by stage. A Hello fixes the client's role, a connection client
 * must then send OpenService, and a serving client's messages go to ServingCall, which calls the
 * registry and replies. Port clients get a PortSink that writes notices straight to their socket,
 * and connection clients get an Observer that closes them when their service goes away. Every path
 * that ends a client goes through close_client, which releases the client's registry connection or
 * port.
 */
#include "platform/iokit_host/socket_host.h"

#include "platform/iokit/wire_protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <variant>

namespace corvane::iokit_host {

using base::Error;
using base::Result;
using base::UniqueFd;
using iokit::IOReturn;
using iokit::kIOReturnSuccess;
using iokit::kIOReturnUnsupported;
using iokit::Wait;
namespace wire = iokit::wire;

namespace {

// Frames handled per wake-up of one client. One: the loop is level-triggered, so a client with more frames
// waiting is served again on the next turn, after the others (a chatty client starves nobody), and a
// client that sends one request at a time costs no second read to find its socket empty.
constexpr int kFramesPerWakeUp = 1;

// A Hello moves a connection client to AwaitOpen and any other role straight to Serving, and a
// successful OpenService moves AwaitOpen to Serving.
enum class Stage { AwaitHello, AwaitOpen, Serving };

// Each HostBound alternative carries its wire kind as kKind, so visiting the variant yields the
// kind without a switch.
wire::Kind kind_of(const wire::HostBound& message) {
    return std::visit([](const auto& alternative) { return alternative.kKind; }, message);
}

// The return after the switch covers a value that matches none of the cases.
std::string_view role_name(wire::Role role) {
    switch (role) {
    case wire::Role::Registry:
        return "registry";
    case wire::Role::Connection:
        return "connection";
    case wire::Role::NotificationPort:
        return "notification port";
    }
    return "unknown";
}

} // namespace

// connection_id and port_id stay 0 until the registry hands one out, and close_client reads 0 as
// nothing to release. sink and observer live here because the registry only holds a reference or
// pointer to them.
struct SocketHost::Client {
    uint64_t id = 0;
    base::UniqueFd socket;
    runloop::FdWatch watch;
    PeerCredentials peer;
    Stage stage = Stage::AwaitHello;
    wire::Role role = wire::Role::Registry;
    uint64_t connection_id = 0;
    uint64_t port_id = 0;
    std::unique_ptr<PortSink> sink;
    std::unique_ptr<Observer> observer;
    // Armed at accept and removed by handshake_done once the client reaches Serving; if it fires
    // first, the client is dropped.
    runloop::Timer handshake_deadline;
};

// Sends a port's notices as they come; a port whose socket buffer is full loses them.
class SocketHost::PortSink final : public NotificationSink {
public:
    explicit PortSink(int socket_fd) : socket_fd_(socket_fd) {}
    bool deliver(const iokit::Notice& notice) override {
        // No fd (-1) and NoWait: a full socket buffer makes send_frame fail at once, so deliver
        // returns false instead of stalling the loop.
        return iokit::send_frame(socket_fd_, wire::encode(wire::NoticeFrame{notice}), -1, Wait::NoWait).ok();
    }

private:
    // Not owned; the Client owns the socket, and close_client closes the port before this sink is
    // destroyed with the Client.
    int socket_fd_;
};

class SocketHost::Observer final : public ConnectionObserver {
public:
    // Keeps the client's id rather than a pointer; close_client looks it up, so a client that is
    // already gone is a no-op.
    Observer(SocketHost& host, uint64_t client_id) : host_(host), client_id_(client_id) {}
    // Closing the client destroys this observer: nothing may touch it after the call.
    void closed_by_host() override { host_.close_client(client_id_); }

private:
    SocketHost& host_;
    uint64_t client_id_;
};

SocketHost::SocketHost(runloop::RunLoop& loop, ServiceRegistry& registry, std::filesystem::path socket_path,
                       Log log)
    : loop_(loop), registry_(registry), socket_path_(std::move(socket_path)), log_(std::move(log)) {}

// Listens first and then watches the listener; if the watch cannot be added, the socket path just
// created is unlinked. The callback captures the raw host pointer, and the destructor removes
// listen_watch_ before anything else.
Result<std::unique_ptr<SocketHost>> SocketHost::create(runloop::RunLoop& loop, ServiceRegistry& registry,
                                                       std::filesystem::path socket_path, Log log) {
    // Mode 0666 lets any local user connect; admission limits come from refusal.
    auto listener = iokit::listen_seqpacket(socket_path, 0666);
    if (!listener.ok())
        return listener.error();
    std::unique_ptr<SocketHost> host(new SocketHost(loop, registry, std::move(socket_path), std::move(log)));
    host->listener_ = std::move(*listener);
    SocketHost* self = host.get();
    auto watch = loop.add_fd(host->listener_.get(), runloop::FdEvents::Readable,
                             [self](runloop::FdEvents) { self->accept_clients(); });
    if (!watch.ok()) {
        unlink(host->socket_path_.c_str());
        return watch.error();
    }
    host->listen_watch_ = std::move(*watch);
    // The backoff is given listen_watch_, so it is made only after that watch is in place.
    host->backoff_ = std::make_unique<runloop::AcceptBackoff>(loop, host->listen_watch_, host->log_);
    return host;
}

SocketHost::~SocketHost() {
    listen_watch_.remove();
    // Always takes begin(), because close_client erases the entry; each registry connection and
    // port is released before its sink or observer is destroyed.
    while (!clients_.empty())
        close_client(clients_.begin()->first);
    listener_.reset();
    unlink(socket_path_.c_str());
}

std::vector<std::string> SocketHost::describe() const {
    std::size_t registry = 0;
    std::size_t connections = 0;
    std::size_t ports = 0;
    for (const auto& [id, client] : clients_) {
        // A client still awaiting Hello has no role yet, only the default Registry, so it counts
        // in the total but in no role count. For example, 4 clients, one of them awaiting Hello,
        // give role counts that sum to 3.
        if (client->stage == Stage::AwaitHello)
            continue;
        registry += client->role == wire::Role::Registry ? 1 : 0;
        connections += client->role == wire::Role::Connection ? 1 : 0;
        ports += client->role == wire::Role::NotificationPort ? 1 : 0;
    }
    return {"host: " + socket_path_.string() + ", protocol version " + std::to_string(wire::kVersion),
            "clients: " + std::to_string(clients_.size()) + " (registry " + std::to_string(registry) +
                ", connections " + std::to_string(connections) + ", notification ports " +
                std::to_string(ports) + "); accepted " + std::to_string(counters_.accepted) + ", dropped " +
                std::to_string(counters_.dropped) + ", refused versions " +
                std::to_string(counters_.refused_versions) + ", refused when full " +
                std::to_string(counters_.refused_full) + ", refused beyond " +
                std::to_string(kMaxClientsPerUid) + " per user " + std::to_string(counters_.refused_per_uid) +
                ", handshakes not finished in time " + std::to_string(counters_.handshakes_late)};
}

SocketHost::Client* SocketHost::find(uint64_t client_id) {
    auto found = clients_.find(client_id);
    return found == clients_.end() ? nullptr : found->second.get();
}

// Returns why a client of this uid is refused, or null to admit it. Root, or a uid that
// trust_check_ accepts, may take the last kReservedClients places. Root also skips the per-user
// cap, which every other uid must meet.
const char* SocketHost::refusal(uid_t uid) const {
    const bool trusted = uid == 0 || (trust_check_ && trust_check_(uid));
    if (clients_.size() >= kMaxClients)
        return "the host is full";
    if (!trusted && clients_.size() >= kMaxClients - kReservedClients)
        return "the places left are kept for root and the active user";
    if (uid == 0)
        return nullptr;
    std::size_t same_user = 0;
    // Clients in every stage count, including those still in their handshake.
    for (const auto& [id, client] : clients_)
        same_user += client->peer.uid == uid ? 1 : 0;
    return same_user >= kMaxClientsPerUid ? "its user has as many clients as one user may" : nullptr;
}

void SocketHost::note_refusal(uint64_t& counter, const PeerCredentials& peer, const char* why) {
    ++counter;
    // Logged at the first and then at every power of two: a client that keeps retrying cannot flood the log.
    if ((counter & (counter - 1)) == 0)
        log_("refused a client of pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) +
             ": " + why + " (" + std::to_string(counter) + " refused so)");
}

// Accepts until the listener has nothing pending (an empty optional). A resource shortage goes to
// backoff_ and ends this round, and any other failure is logged and ends it too. A peer whose
// credentials cannot be read, that is refused, or whose watch or deadline cannot be set up is let
// go: its socket closes when the local UniqueFd or Client goes out of scope.
void SocketHost::accept_clients() {
    for (;;) {
        int error = 0;
        auto accepted = iokit::accept_seqpacket(listener_.get(), &error);
        if (!accepted.ok()) {
            if (runloop::AcceptBackoff::is_shortage(error)) {
                backoff_->failed(error, "accept failed");
                return;
            }
            log_("accept failed: " + accepted.error().context());
            return;
        }
        if (!accepted->has_value())
            return;
        // Any successful accept resets the backoff, even for a peer refused below.
        backoff_->succeeded();
        base::UniqueFd socket = std::move(**accepted);
        auto peer = iokit::peer_credentials(socket.get());
        if (!peer.ok())
            continue;
        if (const char* why = refusal(peer->uid)) {
            // The kind of refusal is read from the message's first words, so the per-user text in
            // refusal must keep starting with "its user".
            const bool per_user = std::string_view(why).starts_with("its user");
            note_refusal(per_user ? counters_.refused_per_uid : counters_.refused_full, *peer, why);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = next_client_id_++;
        client->peer = *peer;
        client->socket = std::move(socket);
        const uint64_t id = client->id;
        // The callbacks capture the id rather than the Client, and read_client and drop look it
        // up, so a callback that fires after the client is gone does nothing.
        auto watch = loop_.add_fd(client->socket.get(), runloop::FdEvents::Readable,
                                  [this, id](runloop::FdEvents) { read_client(id); });
        if (!watch.ok())
            continue;
        client->watch = std::move(*watch);
        auto deadline = loop_.add_one_shot(kHandshakeTime, [this, id] {
            ++counters_.handshakes_late;
            drop(id, "it did not finish its handshake in time");
        });
        if (!deadline.ok())
            continue;
        client->handshake_deadline = std::move(*deadline);
        // Only a fully set up client enters clients_ and counts as accepted.
        clients_.emplace(id, std::move(client));
        ++counters_.accepted;
    }
}

void SocketHost::handshake_done(Client& client) {
    client.handshake_deadline.remove();
}

void SocketHost::read_client(uint64_t client_id) {
    for (int count = 0; count < kFramesPerWakeUp; ++count) {
        // Looked up on each pass because handling the previous frame may have closed the client.
        Client* client = find(client_id);
        if (client == nullptr)
            return;
        auto frame = iokit::receive_frame(client->socket.get(), wire::kMaxFrameBytes, Wait::NoWait);
        if (!frame.ok()) {
            // kIOReturnNotOpen, a peer that has gone, closes the client quietly; any other receive
            // error drops it with a log line.
            if (frame.code() == iokit::kIOReturnNotOpen)
                close_client(client_id);
            else
                drop(client_id, frame.error().context());
            return;
        }
        if (!frame->has_value())
            return;
        // The host takes no fds from clients, so a frame carrying one ends the client.
        if ((*frame)->fd.valid()) {
            drop(client_id, "it sent an fd");
            return;
        }
        handle_frame(client_id, (*frame)->bytes);
    }
}

// Returns false when the client is unknown or the send failed; in the second case the client has
// already been closed, so callers must not touch their Client afterwards. With NoWait, a client
// whose socket buffer is full is dropped rather than stalling the host.
bool SocketHost::reply(uint64_t client_id, const std::vector<uint8_t>& frame, int fd) {
    Client* client = find(client_id);
    if (client == nullptr)
        return false;
    auto sent = iokit::send_frame(client->socket.get(), frame, fd, Wait::NoWait);
    if (!sent.ok()) {
        if (sent.code() == iokit::kIOReturnNotOpen)
            close_client(client_id);
        else
            drop(client_id, "it does not read its replies");
        return false;
    }
    return true;
}

void SocketHost::drop(uint64_t client_id, const std::string& reason) {
    Client* client = find(client_id);
    if (client == nullptr)
        return;
    // dropped counts only clients ended for cause; a hang-up or version refusal goes through
    // close_client directly.
    ++counters_.dropped;
    log_("dropped client " + std::to_string(client_id) + " (pid " + std::to_string(client->peer.pid) +
         ", uid " + std::to_string(client->peer.uid) + "): " + reason);
    close_client(client_id);
}

void SocketHost::close_client(uint64_t client_id) {
    auto found = clients_.find(client_id);
    if (found == clients_.end())
        return;
    // The registry lets go of the sink and observer before they are destroyed with the client.
    std::unique_ptr<Client> client = std::move(found->second);
    // The record leaves clients_ before the registry is called, so a nested close_client for the
    // same id finds nothing and returns.
    clients_.erase(found);
    if (client->connection_id != 0)
        registry_.close_connection(client->connection_id);
    if (client->port_id != 0)
        registry_.close_port(client->port_id);
}

// One handler per message a serving client may send. Registry calls may close the client (a driver's
// work can terminate a service), so nothing here keeps a reference to it.
struct SocketHost::ServingCall {
    // Copied at dispatch, so a handler never reads the Client, even after a registry call has
    // closed it.
    SocketHost& host;
    uint64_t client_id;
    uint64_t connection_id;
    uint64_t port_id;

    void operator()(const wire::MatchServices& message) const {
        auto matched = host.registry_.match(message.class_name);
        wire::MatchReply answer;
        if (matched.ok())
            answer.services = capped(std::move(*matched));
        else
            answer.code = matched.code();
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::CallMethod& message) const {
        iokit::MethodInput input;
        input.scalars = message.scalars;
        input.structure = message.structure;
        input.scalar_output_count = message.scalar_output_count;
        input.structure_output_capacity = message.structure_output_capacity;
        iokit::MethodResult result = host.registry_.call_method(connection_id, message.selector, input);
        wire::MethodReply answer;
        answer.code = result.code;
        answer.scalars = std::move(result.scalars);
        answer.structure = std::move(result.structure);
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::MapMemory& message) const {
        auto area = host.registry_.map_memory(connection_id, message.memory_type);
        wire::MapReply answer;
        if (!area.ok()) {
            answer.code = area.code();
            host.reply(client_id, wire::encode(answer));
            return;
        }
        // The reply carries the area's size and passes its fd alongside the frame; a failure sends
        // only the code.
        answer.size = (*area)->size();
        host.reply(client_id, wire::encode(answer), (*area)->fd());
    }

    void operator()(const wire::UnmapMemory& message) const {
        wire::UnmapReply answer;
        answer.code = host.registry_.unmap_memory(connection_id, message.memory_type);
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::GetService&) const {
        auto service = host.registry_.connection_service(connection_id);
        wire::ServiceReply answer;
        if (service.ok())
            answer.service = std::move(*service);
        else
            answer.code = service.code();
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::AddInterest& message) const {
        auto added = host.registry_.add_interest(port_id, message.subscription, message.service_id);
        wire::SubscribeReply answer;
        answer.code = added.code();
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::AddMatching& message) const {
        auto added =
            host.registry_.add_matching(port_id, message.subscription, message.event, message.class_name);
        wire::SubscribeReply answer;
        if (added.ok())
            answer.services = capped(std::move(*added));
        else
            answer.code = added.code();
        host.reply(client_id, wire::encode(answer));
    }

    void operator()(const wire::RemoveSubscription& message) const {
        // No reply is sent for a removal.
        host.registry_.remove_subscription(port_id, message.subscription);
    }

    // Hello and OpenService belong to the handshake.
    template <typename Message>
    void operator()(const Message&) const {
        // Reached when a kind passes allowed_now but is not served here; for example, a second
        // OpenService on a serving connection socket drops the client.
        host.drop(client_id, std::string(wire::message_name(Message::kKind)) + " out of turn");
    }

    // Keeps at most kMaxServicesPerReply services, cutting the extra ones from the end; the reply
    // code stays unchanged.
    static std::vector<iokit::Service> capped(std::vector<iokit::Service> services) {
        if (services.size() > wire::kMaxServicesPerReply)
            services.resize(wire::kMaxServicesPerReply);
        return services;
    }
};

void SocketHost::handle_frame(uint64_t client_id, const std::vector<uint8_t>& bytes) {
    auto decoded = wire::decode_host_bound(bytes);
    if (!decoded.ok()) {
        // A frame that does not decode ends the client before its state is consulted.
        drop(client_id, decoded.error().context());
        return;
    }
    // find cannot return null here: read_client looked the client up just before, and decoding
    // closes nothing.
    Client& client = *find(client_id);
    switch (client.stage) {
    case Stage::AwaitHello:
        await_hello(client_id, client, *decoded);
        return;
    case Stage::AwaitOpen:
        // The kind must first be allowed on the client's role, and await_open then insists on
        // OpenService.
        if (allowed_now(client_id, client, *decoded))
            await_open(client_id, client, *decoded);
        return;
    case Stage::Serving:
        if (allowed_now(client_id, client, *decoded))
            std::visit(ServingCall{*this, client_id, client.connection_id, client.port_id}, *decoded);
        return;
    }
}

bool SocketHost::allowed_now(uint64_t client_id, const Client& client, const wire::HostBound& message) {
    const wire::Kind kind = kind_of(message);
    // Hello is never taken after the handshake, whatever allowed_on says. A false return means the
    // client has been dropped, so callers must stop.
    if (wire::allowed_on(kind, client.role) && kind != wire::Kind::Hello)
        return true;
    drop(client_id,
         std::string(wire::message_name(kind)) + " on a " + std::string(role_name(client.role)) + " socket");
    return false;
}

void SocketHost::await_hello(uint64_t client_id, Client& client, const wire::HostBound& message) {
    const auto* hello = std::get_if<wire::Hello>(&message);
    if (hello == nullptr) {
        drop(client_id, std::string(wire::message_name(kind_of(message))) + " before Hello");
        return;
    }
    if (hello->magic != wire::kMagic) {
        drop(client_id, "not a driver-services client");
        return;
    }
    // A version mismatch is answered with kIOReturnUnsupported before closing, so the client
    // learns why. It is counted as a refused version, not as a drop, and if the reply already
    // closed the client, close_client does nothing.
    if (hello->version != wire::kVersion) {
        ++counters_.refused_versions;
        log_("refused client " + std::to_string(client_id) + " (pid " + std::to_string(client.peer.pid) +
             "): it speaks protocol version " + std::to_string(hello->version) + ", this host speaks " +
             std::to_string(wire::kVersion));
        wire::HelloReply refusal;
        refusal.code = kIOReturnUnsupported;
        reply(client_id, wire::encode(refusal));
        close_client(client_id);
        return;
    }
    // The role comes off the wire as a number and may match none of the three known roles.
    if (hello->role != wire::Role::Registry && hello->role != wire::Role::Connection &&
        hello->role != wire::Role::NotificationPort) {
        drop(client_id, "unknown role " + std::to_string(static_cast<unsigned>(hello->role)));
        return;
    }
    client.role = hello->role;
    client.stage = hello->role == wire::Role::Connection ? Stage::AwaitOpen : Stage::Serving;
    if (client.stage == Stage::Serving)
        handshake_done(client);
    if (hello->role == wire::Role::NotificationPort) {
        client.sink = std::make_unique<PortSink>(client.socket.get());
        // The registry keeps the sink until close_client closes this port.
        client.port_id = registry_.open_port(client.peer, *client.sink);
    }
    reply(client_id, wire::encode(wire::HelloReply{}));
}

void SocketHost::await_open(uint64_t client_id, Client& client, const wire::HostBound& message) {
    const auto* open = std::get_if<wire::OpenService>(&message);
    if (open == nullptr) {
        drop(client_id, std::string(wire::message_name(kind_of(message))) + " before OpenService");
        return;
    }
    // Made before the call because the registry takes the observer's pointer with the connection;
    // the Client keeps it even if opening fails.
    client.observer = std::make_unique<Observer>(*this, client_id);
    auto opened = registry_.open_connection(open->service_id, open->type, client.peer, client.observer.get());
    wire::OpenReply answer;
    if (opened.ok()) {
        client.connection_id = *opened;
        client.stage = Stage::Serving;
        handshake_done(client);
        answer.connection_id = *opened;
    } else {
        answer.code = opened.code();
    }
    // A failed open still returns its code to the client and then closes it. If the reply itself
    // failed, reply has already closed the client, hence the check.
    if (reply(client_id, wire::encode(answer)) && !opened.ok())
        close_client(client_id);
}

} // namespace corvane::iokit_host
