// The daemon's control socket: owner-only (mode 0600, and every peer checked to be the daemon's own user
// or root), one command per connection, carried out by run_command. A peer that is refused, sends a
// malformed frame or speaks another control-protocol version gets a refusal (naming both versions for
// the last) and is closed; the server keeps serving.
//
// Runs on the given run loop, which must outlive it. Destroying it closes its clients and removes the
// socket file. Errors from `create`: those of listen_seqpacket, or the loop's.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/seqpacket.h"
#include "platform/runloop/accept_backoff.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/simulation.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane::simdrivers {

// Whether a peer of uid `peer` may control a daemon run by `owner`.
[[nodiscard]] bool peer_may_control(uid_t peer, uid_t owner);

class ControlServer {
public:
    using Log = std::function<void(const std::string& line)>;
    using HostLines = std::function<std::vector<std::string>()>;

    static base::Result<std::unique_ptr<ControlServer>> create(runloop::RunLoop& loop, Simulation& simulation,
                                                               std::filesystem::path socket_path,
                                                               HostLines host_lines, Log log);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

private:
    struct Client {
        base::UniqueFd socket;
        runloop::FdWatch watch;
        iokit::PeerCredentials peer;
    };

    ControlServer(runloop::RunLoop& loop, Simulation& simulation, std::filesystem::path socket_path,
                  HostLines host_lines, Log log);
    void accept_clients();
    void serve(uint64_t client_id);
    void answer(uint64_t client_id, int32_t status, const std::string& text);

    runloop::RunLoop& loop_;
    Simulation& simulation_;
    std::filesystem::path socket_path_;
    HostLines host_lines_;
    Log log_;
    base::UniqueFd listener_;
    runloop::FdWatch listen_watch_;
    std::unique_ptr<runloop::AcceptBackoff> backoff_;
    uint64_t next_client_id_ = 1;
    std::map<uint64_t, Client> clients_;
};

} // namespace corvane::simdrivers
