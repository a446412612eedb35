/*
 * Serves the test-clock socket: `create` opens a seqpacket listener and watches it on the run
 * loop, `accept_connections` takes each pending connection from an allowed peer and gives it a
 * readable watch in `connections_`, keyed by its fd, and `serve` reads one frame per wakeup, hands
 * it to `perform` and sends the answer back. `perform` parses "advance <ms>", steps the clock
 * through `advance_and_run` and reports the time since the clock's epoch. The backoff shares
 * `listener_watch_`, and the destructor takes watches down before their fds and unlinks the socket
 * path.
 */
#include "platform/runloop/stepped_clock.h"

#include "platform/base/log.h"
#include "platform/base/posix_error.h"
#include "platform/base/seqpacket_socket.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace corvane::runloop {
namespace {

using base::Error;
using base::Result;
using base::UniqueFd;

// The largest frame `serve` reads; a longer message arrives truncated and is answered with an
// error instead of being run, and the answer text repeats this 64.
constexpr std::size_t kLongestCommand = 64;
// A day of simulated time in one step is more than any test needs and keeps the tick count bounded.
constexpr uint64_t kLongestStepMilliseconds = 24ull * 60 * 60 * 1000;

namespace seqpacket = base::seqpacket;

// A peer whose credentials cannot be read is refused, as is one whose uid
// `seqpacket::peer_allowed` rejects against this process's effective uid.
bool peer_allowed(int fd) {
    const auto credentials = seqpacket::peer_credentials(fd);
    return credentials && seqpacket::peer_allowed(credentials->uid, geteuid());
}

} // namespace

// The steps run in order (listener, its watch, then the backoff built around that watch); if the
// watch fails, the partly built control is destroyed, which also unlinks the path.
Result<std::unique_ptr<ClockControl>> ClockControl::create(RunLoop& loop, SteppedClock& clock,
                                                           const std::filesystem::path& socket_path) {
    const std::string path = socket_path.string();
    // Never replace what is there: the path is the test's to give fresh.
    auto listener = seqpacket::listen_at(socket_path, 0600, 4);
    // This case gets its own code so a caller can tell an over-long path from any other failure to
    // listen.
    if (listener.error == ENAMETOOLONG)
        return Error(base::kParamErr, "the clock socket path does not fit a socket address: " + path);
    if (!listener.ok())
        return Error(base::code_for_errno(listener.error),
                     "cannot listen on the clock socket " + path + ": " + strerror(listener.error));
    std::unique_ptr<ClockControl> control(new ClockControl(loop, clock, socket_path, std::move(listener.fd)));
    auto watch = loop.add_fd(control->listener_.get(), FdEvents::Readable,
                             [raw = control.get()](FdEvents) { raw->accept_connections(); });
    if (!watch)
        return watch.error();
    control->listener_watch_ = std::move(*watch);
    // Out of descriptors, the listener pauses in clock time; connections already open still advance the
    // clock and so end the pause.
    control->backoff_ = std::make_unique<AcceptBackoff>(
        loop, control->listener_watch_, [](const std::string& line) { base::log_line(line); });
    return control;
}

ClockControl::ClockControl(RunLoop& loop, SteppedClock& clock, std::filesystem::path socket_path,
                           UniqueFd listener)
    : loop_(loop), clock_(clock), socket_path_(std::move(socket_path)), listener_(std::move(listener)) {}

ClockControl::~ClockControl() {
    // Watches go before their fds.
    connections_.clear();
    // The backoff is dropped before `listener_watch_` is removed, since it was given that watch.
    backoff_.reset();
    listener_watch_.remove();
    listener_.reset();
    // Removing the path lets a later run listen at the same place, as `listen_at` never replaces
    // what exists there.
    unlink(socket_path_.c_str());
}

// Loops until `accept_from` fails, so one readable event drains every pending connection; only a
// descriptor shortage engages the backoff, and any other failure just ends this round.
void ClockControl::accept_connections() {
    for (;;) {
        auto accepted = seqpacket::accept_from(listener_.get());
        if (!accepted.ok()) {
            if (AcceptBackoff::is_shortage(accepted.error))
                backoff_->failed(accepted.error, "test clock: cannot accept a connection");
            return;
        }
        backoff_->succeeded();
        UniqueFd fd = std::move(accepted.fd);
        // On `continue` the refused peer's fd closes as `fd` goes out of scope; the same happens
        // when `add_fd` fails.
        if (!peer_allowed(fd.get()))
            continue;
        auto connection = std::make_unique<Connection>();
        // The fd number stays unique while its `Connection` holds it open, so it can key the map
        // and be captured by the callback.
        const int key = fd.get();
        auto watch = loop_.add_fd(key, FdEvents::Readable, [this, key](FdEvents) { serve(key); });
        if (!watch)
            continue;
        connection->fd = std::move(fd);
        connection->watch = std::move(*watch);
        connections_[key] = std::move(connection);
    }
}

// Takes one frame per event: EAGAIN means nothing is queued, and an error or hang-up erases the
// `Connection`. "advance 1500" goes to `perform`, while a 70-byte frame comes back truncated and
// is refused unparsed. The send is non-blocking and its result ignored, so an answer that cannot
// go out at once is dropped.
void ClockControl::serve(int fd) {
    std::array<uint8_t, kLongestCommand> buffer{};
    const auto received = seqpacket::receive_frame(fd, buffer, seqpacket::Blocking::No);
    if (received.error == EAGAIN)
        return;
    if (received.error != 0 || received.closed()) {
        // The test hung up; the watch goes before its fd.
        connections_.erase(fd);
        return;
    }
    const std::string answer =
        received.truncated
            ? std::string("error a command is at most 64 bytes")
            : perform(std::string_view(reinterpret_cast<const char*>(buffer.data()), received.wire_size));
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.data());
    (void)seqpacket::send_frame(fd, std::span(bytes, answer.size()), -1, seqpacket::Blocking::No);
}

// Only the exact prefix "advance " is known, and the rest must be all digits, up to a day.
// "advance 10000" steps 10 s, running timers due on the way, and answers "ok 10000" if the clock
// was at its epoch; "advance 10s" fails because `end` stops at "s".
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
    // The answer is the clock's time after the step, whatever `advance_and_run` returned.
    const auto since_start =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    return "ok " + std::to_string(since_start);
}

} // namespace corvane::runloop
