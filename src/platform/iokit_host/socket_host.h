// Serves a ServiceRegistry to other processes at a registry socket (AF_UNIX SOCK_SEQPACKET, mode 0666:
// drivers serve every user), speaking the protocol of platform/iokit/wire_protocol.h.
//
// Each accepted socket greets with Hello and then keeps its role: a registry session, one user-client
// connection, or one notification port. The peer's pid and uid (SO_PEERCRED) are taken at accept and
// passed to the drivers. A client that sends a malformed frame, a message its role does not allow, or an
// fd, is logged and dropped; a client of another protocol version is told the host's version, logged
// with both versions and closed. A client that closes or dies loses its connections and ports, and so
// its drivers' areas. Every other client is served on.
//
// Limits: at most kMaxClients sockets in all and kMaxClientsPerUid per uid; the last kReservedClients
// places are kept for root and for whoever the trust check names (the drivers' active user), so no other
// user can keep them out. A socket that has not finished its handshake (Hello, and OpenService for a
// connection) within kHandshakeTime by the loop's clock is dropped. Refusals are counted; they are
// logged only at the first and then at every power of two, so a client that retries cannot flood the
// log. When accept fails for want of descriptors or memory the listener pauses (accept_backoff.h).
//
// Runs on the given run loop; the loop must outlive the host. Destroying the host closes every client
// and removes the socket file. Errors from `create`: those of listen_seqpacket, or the loop's.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit/wire_protocol.h"
#include "platform/iokit_host/service_registry.h"
#include "platform/runloop/accept_backoff.h"
#include "platform/runloop/run_loop.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane::iokit_host {

inline constexpr std::size_t kMaxClients = 256;
inline constexpr std::size_t kMaxClientsPerUid = 32;
inline constexpr std::size_t kReservedClients = 16;
inline constexpr runloop::Duration kHandshakeTime = std::chrono::seconds(2);

class SocketHost {
public:
    using Log = std::function<void(const std::string& line)>;

    struct Counters {
        uint64_t accepted = 0;
        uint64_t dropped = 0;          // for breaking the protocol
        uint64_t refused_versions = 0; // a different protocol version
        uint64_t refused_full = 0;     // beyond kMaxClients, or into the reserved places
        uint64_t refused_per_uid = 0;  // beyond kMaxClientsPerUid
        uint64_t handshakes_late = 0;  // dropped for not finishing the handshake in time
    };
    // Whether a uid may use the reserved places (root always may).
    using TrustCheck = std::function<bool(uid_t uid)>;

    static base::Result<std::unique_ptr<SocketHost>> create(runloop::RunLoop& loop, ServiceRegistry& registry,
                                                            std::filesystem::path socket_path, Log log);
    ~SocketHost();
    SocketHost(const SocketHost&) = delete;
    SocketHost& operator=(const SocketHost&) = delete;

    [[nodiscard]] const std::filesystem::path& socket_path() const { return socket_path_; }
    [[nodiscard]] const Counters& counters() const { return counters_; }
    [[nodiscard]] std::size_t client_count() const { return clients_.size(); }
    void set_trust_check(TrustCheck check) { trust_check_ = std::move(check); }
    [[nodiscard]] const runloop::AcceptBackoff& backoff() const { return *backoff_; }
    // One line: the socket, the protocol version, the clients by role and the counters.
    [[nodiscard]] std::vector<std::string> describe() const;

private:
    struct Client;
    class PortSink;
    class Observer;
    struct ServingCall;

    SocketHost(runloop::RunLoop& loop, ServiceRegistry& registry, std::filesystem::path socket_path, Log log);

    void accept_clients();
    // Why a new client of `uid` is refused, or nothing.
    [[nodiscard]] const char* refusal(uid_t uid) const;
    void note_refusal(uint64_t& counter, const PeerCredentials& peer, const char* why);
    void handshake_done(Client& client);
    void read_client(uint64_t client_id);
    void handle_frame(uint64_t client_id, const std::vector<uint8_t>& bytes);
    // The handshake's stages, then a check that the message belongs on the client's socket.
    void await_hello(uint64_t client_id, Client& client, const iokit::wire::HostBound& message);
    void await_open(uint64_t client_id, Client& client, const iokit::wire::HostBound& message);
    bool allowed_now(uint64_t client_id, const Client& client, const iokit::wire::HostBound& message);
    bool reply(uint64_t client_id, const std::vector<uint8_t>& frame, int fd = -1);
    void drop(uint64_t client_id, const std::string& reason);
    void close_client(uint64_t client_id);
    Client* find(uint64_t client_id);

    runloop::RunLoop& loop_;
    ServiceRegistry& registry_;
    std::filesystem::path socket_path_;
    Log log_;
    base::UniqueFd listener_;
    runloop::FdWatch listen_watch_;
    std::unique_ptr<runloop::AcceptBackoff> backoff_;
    TrustCheck trust_check_;
    uint64_t next_client_id_ = 1;
    std::map<uint64_t, std::unique_ptr<Client>> clients_;
    Counters counters_;
};

} // namespace corvane::iokit_host
