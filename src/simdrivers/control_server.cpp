/*
 * Serves the control socket on a run loop. create listens and watches the listening socket,
 * accept_clients takes each pending connection into a map keyed by a growing ID, and each client's
 * readable event calls serve with that ID. serve reads one frame, checks the peer's uid, the frame
 * and its version, and runs the command. answer sends one reply and erases the client, so each
 * connection carries one request. Callbacks look clients up by ID, so one whose entry is gone is
 * ignored.
 */
#include "simdrivers/control_server.h"

#include "simdrivers/control_commands.h"
#include "simdrivers/control_protocol.h"

#include <unistd.h>

namespace corvane::simdrivers {

using base::Result;

namespace {

// Connections a peer opened and has not used yet.
constexpr std::size_t kMaxControlClients = 16;

} // namespace

bool peer_may_control(uid_t peer, uid_t owner) {
    // uid 0 is root; any other uid must equal the daemon's own.
    return peer == owner || peer == 0;
}

ControlServer::ControlServer(runloop::RunLoop& loop, Simulation& simulation,
                             std::filesystem::path socket_path, HostLines host_lines, Log log)
    : loop_(loop), simulation_(simulation), socket_path_(std::move(socket_path)),
      host_lines_(std::move(host_lines)), log_(std::move(log)) {}

Result<std::unique_ptr<ControlServer>> ControlServer::create(runloop::RunLoop& loop, Simulation& simulation,
                                                             std::filesystem::path socket_path,
                                                             HostLines host_lines, Log log) {
    // Made with mode 0600 before the server exists; if watching it fails below, the file is
    // unlinked before the error is returned.
    auto listener = iokit::listen_seqpacket(socket_path, 0600);
    if (!listener.ok())
        return listener.error();
    std::unique_ptr<ControlServer> server(
        new ControlServer(loop, simulation, std::move(socket_path), std::move(host_lines), std::move(log)));
    server->listener_ = std::move(*listener);
    ControlServer* self = server.get();
    // The callback holds a raw pointer; the destructor removes this watch first, so it is not
    // called on a destroyed server.
    auto watch = loop.add_fd(server->listener_.get(), runloop::FdEvents::Readable,
                             [self](runloop::FdEvents) { self->accept_clients(); });
    if (!watch.ok()) {
        unlink(server->socket_path_.c_str());
        return watch.error();
    }
    server->listen_watch_ = std::move(*watch);
    // The backoff is handed the listen watch, so it can only be made once the watch exists.
    server->backoff_ = std::make_unique<runloop::AcceptBackoff>(loop, server->listen_watch_, server->log_);
    return server;
}

ControlServer::~ControlServer() {
    // Stops accepting, then drops clients with their watches and sockets, then closes the listener
    // and removes the socket file.
    listen_watch_.remove();
    clients_.clear();
    listener_.reset();
    unlink(socket_path_.c_str());
}

void ControlServer::accept_clients() {
    for (;;) {
        int error = 0;
        // Loops until accept reports no pending connection (an empty optional) or an error; a
        // descriptor-shortage error also goes to the backoff.
        auto accepted = iokit::accept_seqpacket(listener_.get(), &error);
        if (!accepted.ok() && runloop::AcceptBackoff::is_shortage(error))
            backoff_->failed(error, "control socket: accept failed");
        if (!accepted.ok() || !accepted->has_value())
            return;
        backoff_->succeeded();
        auto peer = iokit::peer_credentials((*accepted)->get());
        // A peer whose credentials cannot be read, or one beyond the client limit, is dropped
        // without a reply, and the loop goes on to the next pending connection.
        if (!peer.ok() || clients_.size() >= kMaxControlClients)
            continue;
        const uint64_t id = next_client_id_++;
        Client client;
        client.socket = std::move(**accepted);
        client.peer = *peer;
        auto watch = loop_.add_fd(client.socket.get(), runloop::FdEvents::Readable,
                                  [this, id](runloop::FdEvents) { serve(id); });
        if (!watch.ok())
            continue;
        client.watch = std::move(*watch);
        clients_.emplace(id, std::move(client));
    }
}

void ControlServer::answer(uint64_t client_id, int32_t status, const std::string& text) {
    auto found = clients_.find(client_id);
    if (found == clients_.end())
        return;
    control::Reply reply;
    reply.status = status;
    reply.text = text;
    const std::string cut = "\n(cut: the reply is too long)\n";
    // 64 bytes are kept for the frame's header. Example: a 70000-byte text becomes its first 65472
    // minus the notice's length bytes plus the notice, exactly 65472 bytes.
    if (reply.text.size() > control::kMaxFrameBytes - 64)
        reply.text = reply.text.substr(0, control::kMaxFrameBytes - 64 - cut.size()) + cut;
    (void)iokit::send_frame(found->second.socket.get(), control::encode(reply), -1, iokit::Wait::NoWait);
    clients_.erase(found);
}

void ControlServer::serve(uint64_t client_id) {
    auto found = clients_.find(client_id);
    if (found == clients_.end())
        return;
    Client& client = found->second;
    auto frame = iokit::receive_frame(client.socket.get(), control::kMaxFrameBytes, iokit::Wait::NoWait);
    // A receive error, or a frame carrying a file descriptor, closes the connection without a
    // reply.
    if (!frame.ok() || (frame->has_value() && (*frame)->fd.valid())) {
        clients_.erase(found);
        return;
    }
    // No frame ready yet: the client stays and its watch calls again.
    if (!frame->has_value())
        return;
    // Checked against the daemon's effective uid before the frame is decoded.
    if (!peer_may_control(client.peer.uid, geteuid())) {
        log_("refused a control command from uid " + std::to_string(client.peer.uid));
        answer(client_id, control::kFailed, "not permitted: only the daemon's user or root may control it\n");
        return;
    }
    auto request = control::decode_request((*frame)->bytes);
    if (!request.ok()) {
        log_("dropped a malformed control request: " + request.error().context());
        answer(client_id, control::kFailed, "malformed control request: " + request.error().context() + "\n");
        return;
    }
    if (request->version != control::kVersion) {
        answer(client_id, control::kFailed,
               "corvane-simdriverd speaks control protocol version " + std::to_string(control::kVersion) +
                   "; the request came in version " + std::to_string(request->version) + "\n");
        return;
    }
    CommandResult result = run_command(simulation_, request->words, host_lines_);
    answer(client_id, result.status, result.text);
}

} // namespace corvane::simdrivers
