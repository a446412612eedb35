#include "platform/ae/internal/socket.h"

#include "platform/ae/codes.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::ae::internal {

using base::Error;
using base::Result;

namespace {

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return Error(base::kParamErr, text + ": too long for a socket address");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

Result<UniqueFd> listen_at(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address)
        return address.error();
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Error(base::kIoErr, "socket: " + errno_text(errno));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Error(base::kIoErr, path.string() + ": bind: " + errno_text(errno));
    if (chmod(path.c_str(), 0600) != 0 || listen(fd.get(), 64) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return Error(base::kIoErr, path.string() + ": listen: " + errno_text(error));
    }
    return fd;
}

Result<UniqueFd> connect_to(const std::filesystem::path& path) {
    auto address = address_of(path);
    if (!address)
        return address.error();
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return Error(base::kIoErr, "socket: " + errno_text(errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            return Error(kProcNotFound, path.string() + ": nothing listens there");
        return Error(kConnectionInvalid, path.string() + ": connect: " + errno_text(error));
    }
    return fd;
}

UniqueFd accept_from(int listener) {
    return UniqueFd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

Result<PeerCredentials> peer_credentials(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return Error(kConnectionInvalid, "the peer's credentials cannot be read");
    return PeerCredentials{credentials.pid, credentials.uid};
}

bool peer_allowed(uid_t peer, uid_t own) {
    return peer == own || peer == 0;
}

IoResult send_frame(int fd, std::span<const uint8_t> frame) {
    for (;;) {
        if (send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return IoResult::Done;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::WouldBlock : IoResult::Closed;
    }
}

Received receive_frame(int fd, std::size_t limit) {
    Received received;
    received.bytes.resize(limit);
    bool reset_reported = false;
    for (;;) {
        const ssize_t size = recv(fd, received.bytes.data(), limit, MSG_DONTWAIT | MSG_TRUNC);
        if (size < 0 && errno == EINTR)
            continue;
        // A peer that closed with frames of ours unread reports a reset first, once; what it sent
        // before closing is still queued behind it.
        if (size < 0 && errno == ECONNRESET && !reset_reported) {
            reset_reported = true;
            continue;
        }
        if (size < 0) {
            received.result =
                errno == EAGAIN || errno == EWOULDBLOCK ? IoResult::WouldBlock : IoResult::Closed;
            received.bytes.clear();
            return received;
        }
        if (size == 0) {
            received.result = IoResult::Closed;
            received.bytes.clear();
            return received;
        }
        received.result = IoResult::Done;
        received.wire_size = static_cast<std::size_t>(size);
        received.bytes.resize(std::min(received.wire_size, limit));
        return received;
    }
}

} // namespace corvane::ae::internal
