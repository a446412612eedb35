// Frames over AF_UNIX SOCK_SEQPACKET sockets, each optionally carrying one fd (SCM_RIGHTS), for both ends
// of the driver-services protocol.
//
// Receiving refuses what a well-behaved peer never sends: a packet longer than the frame limit (the
// kernel cuts it, so it is reported, not used), more than one fd, or ancillary data that did not fit.
// Received fds are close-on-exec and owned by the caller. Sends never raise SIGPIPE.
//
// Errors: kIOReturnNotOpen when the peer closed, kIOReturnIPCError for a failed or timed-out exchange,
// kIOReturnBadArgument for a malformed packet, kIOReturnNotFound when nothing listens at a path,
// kIOReturnNotPrivileged when the host at a path is neither root nor this user.
#pragma once

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace corvane::iokit {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct Frame {
    std::vector<uint8_t> bytes;
    base::UniqueFd fd; // the fd that came with the frame, if any
};

enum class Wait { Block, NoWait };

// The credentials of a connected socket's peer (SO_PEERCRED).
base::Result<PeerCredentials> peer_credentials(int socket_fd);

// Connects to a listening SEQPACKET socket. The peer must run as root or as this process's user: a host
// run by anybody else is refused. `timeout` bounds every blocking receive on the socket.
base::Result<base::UniqueFd> connect_seqpacket(const std::filesystem::path& path,
                                               std::chrono::milliseconds timeout);

// Sends one frame, with `fd` attached when it is not -1. With Wait::NoWait a full socket buffer fails
// (kIOReturnNoSpace) instead of blocking.
base::Status send_frame(int socket_fd, std::span<const uint8_t> frame, int fd, Wait wait);

// Receives one frame of at most `max_bytes`. With Wait::NoWait returns nothing when no frame waits.
base::Result<std::optional<Frame>> receive_frame(int socket_fd, std::size_t max_bytes, Wait wait);

// Listens at `path` with the socket file's mode set to `mode`. The parent folder is created (0755) when
// missing and must be a real folder, not a link, owned by root or this user and writable by nobody else
// (kIOReturnNotPrivileged otherwise). A stale socket file is replaced; a socket something
// still answers on is refused (kIOReturnExclusiveAccess), as is any other kind of file at the path.
base::Result<base::UniqueFd> listen_seqpacket(const std::filesystem::path& path, mode_t mode);

// Accepts one waiting client as a non-blocking socket, or nothing when none waits. On failure
// `error_number`, when given, receives accept's errno.
base::Result<std::optional<base::UniqueFd>> accept_seqpacket(int listen_fd, int* error_number = nullptr);

} // namespace corvane::iokit
