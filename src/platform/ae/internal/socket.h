// SOCK_SEQPACKET sockets for the transport: every socket is non-blocking and closed on exec, and no send
// raises SIGPIPE.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace corvane::ae::internal {

using base::UniqueFd;

// A listening socket at `path` (which must not exist), mode 0600. kParamErr when the path is too long for
// a socket address, kIoErr when the kernel refuses.
base::Result<UniqueFd> listen_at(const std::filesystem::path& path);

// A connection to the socket at `path`. kProcNotFound when nothing listens there (no socket, or its
// process is gone), kConnectionInvalid when it does not accept.
base::Result<UniqueFd> connect_to(const std::filesystem::path& path);

// Accepts one pending connection; an empty fd when none is pending (`error_number` EAGAIN) or accept
// failed (its errno).
UniqueFd accept_from(int listener, int& error_number);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
};

// The peer's process and user as the kernel recorded them when the connection was made.
base::Result<PeerCredentials> peer_credentials(int fd);

// Only the same user, or root, may talk to a process.
bool peer_allowed(uid_t peer, uid_t own);

enum class IoResult { Done, WouldBlock, Closed };

IoResult send_frame(int fd, std::span<const uint8_t> frame);

struct Received {
    IoResult result = IoResult::Closed;
    std::vector<uint8_t> bytes;
    // The size the frame had on the wire: larger than `bytes` when it exceeded the buffer.
    std::size_t wire_size = 0;
};

// One frame of at most `limit` bytes (a longer one is cut and shows in `wire_size`). A zero-length
// message reads as Closed: the peer never sends one.
Received receive_frame(int fd, std::size_t limit);

} // namespace corvane::ae::internal
