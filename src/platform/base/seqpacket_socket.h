// AF_UNIX SOCK_SEQPACKET sockets at the system-call level, shared by every local protocol of the suite
// (driver services, Apple events, the test clock). Each call retries on EINTR and reports failure as the
// errno it ended with, so that each protocol keeps its own mapping to result codes. Every socket made
// here is closed on exec, and no send raises SIGPIPE.
#pragma once

#include "platform/base/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace corvane::base::seqpacket {

// A socket, or the errno that kept it from being made. ENAMETOOLONG: the path does not fit a socket
// address (or is empty).
struct SocketOutcome {
    UniqueFd fd;
    int error = 0;
    [[nodiscard]] bool ok() const { return error == 0; }
};

enum class Blocking { Yes, No };

// A non-blocking socket listening at `path` with the socket file's mode set to `mode`. An existing file at
// the path is left alone (EADDRINUSE): replacing one is the caller's decision.
SocketOutcome listen_at(const std::filesystem::path& path, mode_t mode, int backlog);

// A connection to the socket at `path`.
SocketOutcome connect_to(const std::filesystem::path& path, Blocking blocking);

// One waiting client as a non-blocking socket. EAGAIN when none waits.
SocketOutcome accept_from(int listener);

// Whether something accepts connections at `path` now.
bool answers_at(const std::filesystem::path& path);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The peer's process and user as the kernel recorded them when the connection was made.
std::optional<PeerCredentials> peer_credentials(int socket_fd);

// Only the same user, or root, may talk to a process of ours.
bool peer_allowed(uid_t peer, uid_t own);

// Sends one frame, with `attached_fd` passed along (SCM_RIGHTS) when it is not -1. Returns 0 or errno;
// EMSGSIZE also when the kernel took only part of the frame.
int send_frame(int socket_fd, std::span<const uint8_t> frame, int attached_fd, Blocking blocking);

struct Received {
    int error = 0;              // errno, or 0
    std::size_t wire_size = 0;  // the frame's size as sent: larger than the buffer when it was cut
    bool truncated = false;     // the frame did not fit the buffer
    bool fds_truncated = false; // descriptors came that did not fit the control buffer (all were closed)
    std::vector<UniqueFd> fds;  // the descriptors that came with the frame
    [[nodiscard]] bool closed() const { return error == 0 && wire_size == 0 && fds.empty(); }
};

// Receives one frame into `buffer`, taking up to four descriptors with it (close-on-exec). A zero-length
// frame without descriptors reads as `closed()`: no protocol of ours sends one.
Received receive_frame(int socket_fd, std::span<uint8_t> buffer, Blocking blocking);

} // namespace corvane::base::seqpacket
