/*
 * Turns socket paths and frames into the system calls for local SOCK_SEQPACKET sockets and hands
 * back plain errno values. listen_at and connect_to build their address with address_of,
 * accept_from takes clients off a listener, and send_frame and receive_frame move one frame per
 * call, optionally with descriptors in an SCM_RIGHTS control message. Each received descriptor is
 * wrapped in a UniqueFd, so any the caller does not keep is closed when the Received is dropped.
 */
#include "platform/base/seqpacket_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::base::seqpacket {
namespace {

// Sizes the receive control buffer; a frame carrying more descriptors than this comes back with
// fds_truncated set.
constexpr std::size_t kMostFdsPerFrame = 4;

// Refuses an empty path and any path whose text plus its terminating NUL does not fit sun_path;
// the memcpy copies that NUL too, so sun_path always ends in one.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Pairs an invalid descriptor with the errno, so callers get no socket and the reason together.
SocketOutcome failed(int error) {
    return SocketOutcome{UniqueFd(), error};
}

} // namespace

SocketOutcome listen_at(const std::filesystem::path& path, mode_t mode, int backlog) {
    const auto address = address_of(path);
    if (!address)
        return failed(ENAMETOOLONG);
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return failed(errno);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return failed(errno);
    // bind has already created the socket file, so a failed chmod or listen removes it again;
    // errno is saved first because unlink may overwrite it.
    if (chmod(path.c_str(), mode) != 0 || listen(fd.get(), backlog) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return failed(error);
    }
    return SocketOutcome{std::move(fd), 0};
}

SocketOutcome connect_to(const std::filesystem::path& path, Blocking blocking) {
    const auto address = address_of(path);
    if (!address)
        return failed(ENAMETOOLONG);
    const int type = SOCK_SEQPACKET | SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0);
    UniqueFd fd(socket(AF_UNIX, type, 0));
    if (!fd.valid())
        return failed(errno);
    int connected;
    // A connect cut short by a signal is tried again until it succeeds or fails with another
    // errno.
    do {
        connected = connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return failed(errno);
    return SocketOutcome{std::move(fd), 0};
}

SocketOutcome accept_from(int listener) {
    int accepted;
    do {
        accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0)
        return failed(errno == EWOULDBLOCK ? EAGAIN : errno);
    return SocketOutcome{UniqueFd(accepted), 0};
}

bool answers_at(const std::filesystem::path& path) {
    // Uses a blocking connect and keeps nothing: the UniqueFd in the discarded outcome closes the
    // socket at once.
    return connect_to(path, Blocking::Yes).ok();
}

std::optional<PeerCredentials> peer_credentials(int socket_fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A returned length other than a full ucred means the fields cannot be trusted to be filled,
    // so nothing is reported.
    if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool peer_allowed(uid_t peer, uid_t own) {
    // Example: with own uid 1000, a peer of 1000 or 0 is allowed and a peer of 1001 is refused.
    return peer == own || peer == 0;
}

int send_frame(int socket_fd, std::span<const uint8_t> frame, int attached_fd, Blocking blocking) {
    iovec vector{const_cast<uint8_t*>(frame.data()), frame.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // The control buffer exists on every call but is attached only when a descriptor is passed;
    // otherwise msg_control stays null and no control message is sent.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (attached_fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &attached_fd, sizeof attached_fd);
    }
    // MSG_NOSIGNAL makes a closed peer come back as EPIPE instead of raising SIGPIPE.
    const int flags = MSG_NOSIGNAL | (blocking == Blocking::No ? MSG_DONTWAIT : 0);
    ssize_t sent;
    do {
        sent = sendmsg(socket_fd, &message, flags);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    // A count short of the frame is reported as EMSGSIZE, so a return of 0 always means the whole
    // frame was taken.
    return static_cast<std::size_t>(sent) == frame.size() ? 0 : EMSGSIZE;
}

Received receive_frame(int socket_fd, std::span<uint8_t> buffer, Blocking blocking) {
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // Room for more descriptors than any protocol passes, so that a peer sending several is caught and
    // every one is closed.
    alignas(cmsghdr) char control[CMSG_SPACE(kMostFdsPerFrame * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    // MSG_TRUNC makes the kernel answer the frame's whole size, so a cut frame is known for what it was.
    const int flags = MSG_CMSG_CLOEXEC | MSG_TRUNC | (blocking == Blocking::No ? MSG_DONTWAIT : 0);
    ssize_t size;
    do {
        size = recvmsg(socket_fd, &message, flags);
    } while (size < 0 && errno == EINTR);

    Received received;
    if (size < 0) {
        received.error = errno == EWOULDBLOCK ? EAGAIN : errno;
        return received;
    }
    // Descriptors are collected even when the frame itself was cut, so each one that arrived ends
    // up owned by a UniqueFd.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The payload length after the header divided by the size of an int; two descriptors give
        // a cmsg_len of CMSG_LEN(8) and a count of 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t index = 0; index < count; ++index) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + index * sizeof(int), sizeof fd);
            received.fds.emplace_back(fd);
        }
    }
    // Because of MSG_TRUNC the return is the frame's full length, so wire_size can exceed
    // buffer.size(); a zero here with no descriptors is what closed() reads as the end of the
    // connection.
    received.wire_size = static_cast<std::size_t>(size);
    received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    received.fds_truncated = (message.msg_flags & MSG_CTRUNC) != 0;
    return received;
}

} // namespace corvane::base::seqpacket
