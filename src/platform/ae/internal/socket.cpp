/*
 * Adapts the base seqpacket calls for the Apple-event transport, turning their errno values into
 * the result codes the transport reports. ENAMETOOLONG becomes kParamErr, a missing or refusing
 * listener becomes kProcNotFound, and other connect failures become kConnectionInvalid. Sends and
 * receives map onto IoResult, so callers only tell finished, would-block and closed apart.
 */
#include "platform/ae/internal/socket.h"

#include "platform/ae/codes.h"
#include "platform/base/seqpacket_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::ae::internal {

using base::Error;
using base::Result;
namespace seqpacket = base::seqpacket;

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

Result<UniqueFd> listen_at(const std::filesystem::path& path) {
    auto listener = seqpacket::listen_at(path, 0600, 64);
    if (listener.error == ENAMETOOLONG)
        return Error(base::kParamErr, path.string() + ": too long for a socket address");
    if (!listener.ok())
        return Error(base::kIoErr, path.string() + ": listen: " + errno_text(listener.error));
    return std::move(listener.fd);
}

Result<UniqueFd> connect_to(const std::filesystem::path& path) {
    auto connected = seqpacket::connect_to(path, seqpacket::Blocking::No);
    if (connected.error == ENAMETOOLONG)
        return Error(base::kParamErr, path.string() + ": too long for a socket address");
    // ENOENT means there is no socket file. ECONNREFUSED means a socket file remains but nothing
    // accepts on it, as after its process has exited. Both read as no such process.
    if (connected.error == ENOENT || connected.error == ECONNREFUSED)
        return Error(kProcNotFound, path.string() + ": nothing listens there");
    if (!connected.ok())
        return Error(kConnectionInvalid, path.string() + ": connect: " + errno_text(connected.error));
    return std::move(connected.fd);
}

UniqueFd accept_from(int listener, int& error_number) {
    auto accepted = seqpacket::accept_from(listener);
    error_number = accepted.error;
    return std::move(accepted.fd);
}

Result<PeerCredentials> peer_credentials(int fd) {
    const auto credentials = seqpacket::peer_credentials(fd);
    if (!credentials)
        return Error(kConnectionInvalid, "the peer's credentials cannot be read");
    return PeerCredentials{credentials->pid, credentials->uid};
}

bool peer_allowed(uid_t peer, uid_t own) {
    return seqpacket::peer_allowed(peer, own);
}

IoResult send_frame(int fd, std::span<const uint8_t> frame) {
    // EAGAIN means the socket cannot take the frame now and it may be sent again later. Every
    // other error counts as Closed.
    const int error = seqpacket::send_frame(fd, frame, -1, seqpacket::Blocking::No);
    if (error == 0)
        return IoResult::Done;
    return error == EAGAIN ? IoResult::WouldBlock : IoResult::Closed;
}

Received receive_frame(int fd, std::size_t limit) {
    Received received;
    // The buffer is sized to the limit before the read and trimmed after it. With a limit of 4096,
    // a 10-byte frame leaves 10 bytes, and a 5000-byte frame leaves 4096 bytes with wire_size
    // 5000.
    received.bytes.resize(limit);
    bool reset_reported = false;
    for (;;) {
        auto frame = seqpacket::receive_frame(fd, received.bytes, seqpacket::Blocking::No);
        // A peer that closed with frames of ours unread reports a reset first, once; what it sent
        // before closing is still queued behind it.
        if (frame.error == ECONNRESET && !reset_reported) {
            // The flag lets only the first ECONNRESET be skipped; a second one is taken as a real
            // close, so the loop runs at most twice.
            reset_reported = true;
            continue;
        }
        // Nobody passes descriptors over this transport; any that come are closed with their frame.
        if (frame.error != 0 || frame.wire_size == 0) {
            received.result = frame.error == EAGAIN ? IoResult::WouldBlock : IoResult::Closed;
            // The bytes are cleared on failure so a caller never sees a buffer of stale or unread
            // data.
            received.bytes.clear();
            return received;
        }
        received.result = IoResult::Done;
        received.wire_size = frame.wire_size;
        received.bytes.resize(std::min(received.wire_size, limit));
        return received;
    }
}

} // namespace corvane::ae::internal
