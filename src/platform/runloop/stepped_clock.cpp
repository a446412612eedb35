#include "platform/runloop/stepped_clock.h"

#include "platform/base/posix_error.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace corvane::runloop {
namespace {

using base::Error;
using base::Result;
using base::UniqueFd;

constexpr std::size_t kLongestCommand = 64;
// A day of simulated time in one step is more than any test needs and keeps the tick count bounded.
constexpr uint64_t kLongestStepMilliseconds = 24ull * 60 * 60 * 1000;

bool peer_allowed(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == 0 || credentials.uid == geteuid();
}

} // namespace

Result<std::unique_ptr<ClockControl>> ClockControl::create(RunLoop& loop, SteppedClock& clock,
                                                           const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return Error(base::kParamErr, "the clock socket path does not fit a socket address: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        return Error(base::code_for_errno(errno),
                     "cannot make the clock socket: " + std::string(strerror(errno)));
    // Never replace what is there: the path is the test's to give fresh.
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Error(base::code_for_errno(errno),
                     "cannot bind the clock socket " + path + ": " + strerror(errno));
    if (chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 4) != 0) {
        const int error = errno;
        unlink(path.c_str());
        return Error(base::code_for_errno(error),
                     "cannot listen on the clock socket " + path + ": " + strerror(error));
    }
    std::unique_ptr<ClockControl> control(new ClockControl(loop, clock, socket_path, std::move(listener)));
    auto watch = loop.add_fd(control->listener_.get(), FdEvents::Readable,
                             [raw = control.get()](FdEvents) { raw->accept_connections(); });
    if (!watch)
        return watch.error();
    control->listener_watch_ = std::move(*watch);
    return control;
}

ClockControl::ClockControl(RunLoop& loop, SteppedClock& clock, std::filesystem::path socket_path,
                           UniqueFd listener)
    : loop_(loop), clock_(clock), socket_path_(std::move(socket_path)), listener_(std::move(listener)) {}

ClockControl::~ClockControl() {
    // Watches go before their fds.
    connections_.clear();
    listener_watch_.remove();
    listener_.reset();
    unlink(socket_path_.c_str());
}

void ClockControl::accept_connections() {
    for (;;) {
        UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid())
            return;
        if (!peer_allowed(fd.get()))
            continue;
        auto connection = std::make_unique<Connection>();
        const int key = fd.get();
        auto watch = loop_.add_fd(key, FdEvents::Readable, [this, key](FdEvents) { serve(key); });
        if (!watch)
            continue;
        connection->fd = std::move(fd);
        connection->watch = std::move(*watch);
        connections_[key] = std::move(connection);
    }
}

void ClockControl::serve(int fd) {
    char buffer[kLongestCommand + 1];
    const ssize_t received = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (received <= 0) {
        // The test hung up; the watch goes before its fd.
        connections_.erase(fd);
        return;
    }
    std::string answer = static_cast<std::size_t>(received) > kLongestCommand
                             ? std::string("error a command is at most 64 bytes")
                             : perform(std::string_view(buffer, static_cast<std::size_t>(received)));
    (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string ClockControl::perform(std::string_view command) {
    constexpr std::string_view kAdvance = "advance ";
    if (!command.starts_with(kAdvance))
        return "error unknown command; try \"advance <milliseconds>\"";
    const std::string_view number = command.substr(kAdvance.size());
    uint64_t milliseconds = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), milliseconds);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        milliseconds > kLongestStepMilliseconds)
        return "error \"" + std::string(number) + "\" is not a number of milliseconds up to a day";
    (void)advance_and_run(loop_, clock_.time(), std::chrono::milliseconds(milliseconds));
    const auto since_start =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    return "ok " + std::to_string(since_start);
}

} // namespace corvane::runloop
