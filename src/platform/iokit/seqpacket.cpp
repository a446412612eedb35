/*
 * Wraps the base seqpacket socket calls in IOReturn-coded results for both ends of the
 * driver-services protocol. A client calls connect_seqpacket, which checks the peer's uid and sets
 * send and receive time-outs, then trades frames through send_frame and receive_frame. A host
 * calls listen_seqpacket, which vets the parent folder and clears a stale socket file, then calls
 * accept_seqpacket. Raw errno values from the base layer become IOReturn codes with a text
 * context.
 */
#include "platform/iokit/seqpacket.h"

#include "platform/base/seqpacket_socket.h"
#include "platform/iokit/io_return.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace corvane::iokit {

using base::Error;
using base::Result;
using base::Status;
namespace seqpacket = base::seqpacket;

namespace {

seqpacket::Blocking blocking_for(Wait wait) {
    return wait == Wait::Block ? seqpacket::Blocking::Yes : seqpacket::Blocking::No;
}

// Creates the folder when it is missing. It then refuses the folder unless lstat finds a real
// directory owned by root or the effective user, with no group or other write bit. A symlink fails
// S_ISDIR because lstat does not follow it. create_directories returns true only when it made
// something, so a folder that was already there keeps its mode and is judged by the checks alone.
Status prepare_parent(const std::filesystem::path& folder) {
    std::error_code error;
    // A folder made here gets 0755 whatever the umask: only its owner may replace a socket in it.
    if (std::filesystem::create_directories(folder, error))
        chmod(folder.c_str(), 0755);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Error(kIOReturnBadArgument, folder.string() + " is not a folder");
    // A folder found there must be ours as much as one we made: whoever else could write in it could put
    // their own socket in our place.
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return Error(kIOReturnNotPrivileged, folder.string() + " belongs to uid " +
                                                 std::to_string(info.st_uid) + ", not to root or this user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Error(kIOReturnNotPrivileged, folder.string() + " is writable by others");
    return {};
}

} // namespace

Result<PeerCredentials> peer_credentials(int socket_fd) {
    const auto credentials = seqpacket::peer_credentials(socket_fd);
    if (!credentials)
        return Error(kIOReturnIPCError, "the peer's credentials cannot be read");
    return PeerCredentials{credentials->pid, credentials->uid, credentials->gid};
}

Result<base::UniqueFd> connect_seqpacket(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout) {
    const std::string text = path.string();
    auto connected = seqpacket::connect_to(path, seqpacket::Blocking::Yes);
    // The specific errno values are tested first. Any failure not named here is reported as
    // nothing answering at the path.
    if (connected.error == ENAMETOOLONG)
        return Error(kIOReturnBadArgument, "socket path too long: " + text);
    if (connected.error == EMFILE || connected.error == ENFILE || connected.error == ENOBUFS ||
        connected.error == ENOMEM)
        return Error(kIOReturnNoResources, "no socket");
    if (!connected.ok())
        return Error(kIOReturnNotFound, "nothing answers at " + text + ": " + std::strerror(connected.error));

    auto peer = peer_credentials(connected.fd.get());
    if (!peer.ok())
        return peer.error();
    if (!seqpacket::peer_allowed(peer->uid, geteuid()))
        return Error(kIOReturnNotPrivileged, text + " is served by user " + std::to_string(peer->uid) +
                                                 ", neither root nor this user");

    // Splits the milliseconds into the seconds and microseconds of a timeval. For example, 1500 ms
    // gives tv_sec 1 and tv_usec 500000, and 20000 ms gives 20 and 0. With these set, a blocking
    // send or receive that waits past the limit fails with EAGAIN.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(connected.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connected.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return std::move(connected.fd);
}

Status send_frame(int socket_fd, std::span<const uint8_t> frame, int fd, Wait wait) {
    const int error = seqpacket::send_frame(socket_fd, frame, fd, blocking_for(wait));
    if (error == 0)
        return {};
    // Under NoWait, EAGAIN means the buffer is full. Under Block it means the send time-out set at
    // connect ran out, so the two cases get different codes.
    if (error == EAGAIN)
        return Error(wait == Wait::NoWait ? kIOReturnNoSpace : kIOReturnIPCError, "the peer does not read");
    if (error == EPIPE || error == ECONNRESET)
        return Error(kIOReturnNotOpen, "the peer closed the connection");
    if (error == EMSGSIZE)
        return Error(kIOReturnIPCError, "a frame was sent in part");
    return Error(kIOReturnIPCError, std::string("send failed: ") + std::strerror(error));
}

Result<std::optional<Frame>> receive_frame(int socket_fd, std::size_t max_bytes, Wait wait) {
    // Frames land in one buffer kept for the thread, never cleared: only the bytes that came are copied
    // out, so a small frame costs a small allocation, not a zero-filled one of the frame limit.
    thread_local std::unique_ptr<uint8_t[]> scratch;
    thread_local std::size_t scratch_size = 0;
    // The buffer only grows, so a later call with a smaller max_bytes reuses the larger one. The
    // span passed down is still cut to max_bytes, so no call receives more than it allowed.
    if (scratch_size < max_bytes) {
        scratch.reset(new uint8_t[max_bytes]);
        scratch_size = max_bytes;
    }
    Frame frame;
    auto received =
        seqpacket::receive_frame(socket_fd, std::span<uint8_t>(scratch.get(), max_bytes), blocking_for(wait));
    // Under NoWait, EAGAIN only means no frame is waiting, and the call returns an empty optional.
    // Under Block it is the receive time-out.
    if (received.error == EAGAIN && wait == Wait::NoWait)
        return std::optional<Frame>();
    if (received.error == EAGAIN)
        return Error(kIOReturnIPCError, "the peer did not answer in time");
    if (received.error == ECONNRESET)
        return Error(kIOReturnNotOpen, "the peer closed the connection");
    if (received.error != 0)
        return Error(kIOReturnIPCError, std::string("receive failed: ") + std::strerror(received.error));
    // Checks run in order: transport errors, then a closed peer, then a cut packet, then extra
    // fds. Bytes are copied out, and only wire_size of them, once every check has passed.
    if (received.closed())
        return Error(kIOReturnNotOpen, "the peer closed the connection");
    if (received.truncated)
        return Error(kIOReturnBadArgument, "a frame longer than " + std::to_string(max_bytes) + " bytes");
    if (received.fds_truncated || received.fds.size() > 1)
        return Error(kIOReturnBadArgument, "a frame with more than one fd");
    frame.bytes.assign(scratch.get(), scratch.get() + received.wire_size);
    if (!received.fds.empty())
        frame.fd = std::move(received.fds.front());
    return std::optional<Frame>(std::move(frame));
}

Result<base::UniqueFd> listen_seqpacket(const std::filesystem::path& path, mode_t mode) {
    // sun_path must also hold the terminating NUL, so a path whose length equals sizeof(sun_path)
    // is already too long. An empty path is refused the same way.
    if (path.empty() || path.native().size() >= sizeof(sockaddr_un::sun_path))
        return Error(kIOReturnBadArgument, "socket path too long: " + path.string());
    if (auto prepared = prepare_parent(path.parent_path()); !prepared.ok())
        return prepared.error();

    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return Error(kIOReturnExclusiveAccess, path.string() + " exists and is not a socket");
        // A socket file that still answers is left alone. Only one that nobody answers on is
        // unlinked, so listen_at can bind the name again.
        if (seqpacket::answers_at(path))
            return Error(kIOReturnExclusiveAccess, path.string() + " is already served");
        if (unlink(path.c_str()) != 0)
            return Error(kIOReturnExclusiveAccess, path.string() + ": the stale socket cannot be removed");
    }

    auto listener = seqpacket::listen_at(path, mode, 64);
    if (!listener.ok())
        return Error(kIOReturnNoResources, path.string() + ": " + std::strerror(listener.error));
    return std::move(listener.fd);
}

Result<std::optional<base::UniqueFd>> accept_seqpacket(int listen_fd, int* error_number) {
    auto accepted = seqpacket::accept_from(listen_fd);
    // ECONNABORTED means a client left before it was accepted. It is treated like no client
    // waiting, so the caller goes on serving instead of failing.
    if (accepted.error == EAGAIN || accepted.error == ECONNABORTED)
        return std::optional<base::UniqueFd>();
    if (!accepted.ok()) {
        if (error_number != nullptr)
            *error_number = accepted.error;
        return Error(kIOReturnNoResources, std::string("accept failed: ") + std::strerror(accepted.error));
    }
    return std::optional<base::UniqueFd>(std::move(accepted.fd));
}

} // namespace corvane::iokit
