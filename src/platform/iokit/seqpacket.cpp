#include "platform/iokit/seqpacket.h"

#include "platform/iokit/io_return.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvane::iokit {

using base::Error;
using base::Result;
using base::Status;

namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return Error(kIOReturnBadArgument, "socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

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

// Whether something accepts connections at the socket file.
bool answers(const sockaddr_un& address) {
    base::UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

Result<PeerCredentials> peer_credentials(int socket_fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return Error(kIOReturnIPCError, "the peer's credentials cannot be read");
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

Result<base::UniqueFd> connect_seqpacket(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout) {
    const std::string text = path.string();
    auto address = socket_address(path);
    if (!address.ok())
        return address.error();

    base::UniqueFd socket_fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid())
        return Error(kIOReturnNoResources, "no socket");
    int connected;
    do {
        connected = connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return Error(kIOReturnNotFound, "nothing answers at " + text + ": " + std::strerror(errno));

    auto peer = peer_credentials(socket_fd.get());
    if (!peer.ok())
        return peer.error();
    if (peer->uid != 0 && peer->uid != geteuid())
        return Error(kIOReturnNotPrivileged, text + " is served by user " + std::to_string(peer->uid) +
                                                 ", neither root nor this user");

    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return socket_fd;
}

Status send_frame(int socket_fd, std::span<const uint8_t> frame, int fd, Wait wait) {
    iovec vector{const_cast<uint8_t*>(frame.data()), frame.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    const int flags = MSG_NOSIGNAL | (wait == Wait::NoWait ? MSG_DONTWAIT : 0);
    ssize_t sent;
    do {
        sent = sendmsg(socket_fd, &message, flags);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Error(wait == Wait::NoWait ? kIOReturnNoSpace : kIOReturnIPCError,
                         "the peer does not read");
        if (errno == EPIPE || errno == ECONNRESET)
            return Error(kIOReturnNotOpen, "the peer closed the connection");
        return Error(kIOReturnIPCError, std::string("send failed: ") + std::strerror(errno));
    }
    if (static_cast<std::size_t>(sent) != frame.size())
        return Error(kIOReturnIPCError, "a frame was sent in part");
    return {};
}

Result<std::optional<Frame>> receive_frame(int socket_fd, std::size_t max_bytes, Wait wait) {
    Frame frame;
    frame.bytes.resize(max_bytes);
    iovec vector{frame.bytes.data(), frame.bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // Room for more than one fd, so that a peer sending several is caught and every fd is closed.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    const int flags = MSG_CMSG_CLOEXEC | (wait == Wait::NoWait ? MSG_DONTWAIT : 0);
    ssize_t received;
    do {
        received = recvmsg(socket_fd, &message, flags);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait == Wait::NoWait)
            return std::optional<Frame>();
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return Error(kIOReturnIPCError, "the peer did not answer in time");
        if (errno == ECONNRESET)
            return Error(kIOReturnNotOpen, "the peer closed the connection");
        return Error(kIOReturnIPCError, std::string("receive failed: ") + std::strerror(errno));
    }

    std::vector<base::UniqueFd> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int received_fd;
            std::memcpy(&received_fd, CMSG_DATA(header) + index * sizeof(int), sizeof received_fd);
            fds.emplace_back(received_fd);
        }
    }
    if (received == 0 && fds.empty())
        return Error(kIOReturnNotOpen, "the peer closed the connection");
    if ((message.msg_flags & MSG_TRUNC) != 0)
        return Error(kIOReturnBadArgument, "a frame longer than " + std::to_string(max_bytes) + " bytes");
    if ((message.msg_flags & MSG_CTRUNC) != 0 || fds.size() > 1)
        return Error(kIOReturnBadArgument, "a frame with more than one fd");
    frame.bytes.resize(static_cast<std::size_t>(received));
    if (!fds.empty())
        frame.fd = std::move(fds.front());
    return std::optional<Frame>(std::move(frame));
}

Result<base::UniqueFd> listen_seqpacket(const std::filesystem::path& path, mode_t mode) {
    auto address = socket_address(path);
    if (!address.ok())
        return address.error();
    if (auto prepared = prepare_parent(path.parent_path()); !prepared.ok())
        return prepared.error();

    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return Error(kIOReturnExclusiveAccess, path.string() + " exists and is not a socket");
        if (answers(*address))
            return Error(kIOReturnExclusiveAccess, path.string() + " is already served");
        if (unlink(path.c_str()) != 0)
            return Error(kIOReturnExclusiveAccess, path.string() + ": the stale socket cannot be removed");
    }

    base::UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return Error(kIOReturnNoResources, "no socket");
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Error(kIOReturnNoResources, path.string() + ": " + std::strerror(errno));
    if (chmod(path.c_str(), mode) != 0 || listen(listener.get(), 64) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return Error(kIOReturnNoResources, path.string() + ": " + std::strerror(error));
    }
    return listener;
}

Result<std::optional<base::UniqueFd>> accept_seqpacket(int listen_fd, int* error_number) {
    int accepted;
    do {
        accepted = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            return std::optional<base::UniqueFd>();
        if (error_number != nullptr)
            *error_number = errno;
        return Error(kIOReturnNoResources, std::string("accept failed: ") + std::strerror(errno));
    }
    return std::optional<base::UniqueFd>(base::UniqueFd(accepted));
}

} // namespace corvane::iokit
