// corvane-simdriverd: the simulated kernel drivers, in the foreground. Serves the driver registry socket
// and the owner-only control socket of corvane-simctl until SIGTERM or SIGINT.
#include "platform/base/command_line.h"
#include "platform/base/paths.h"
#include "platform/iokit_host/socket_host.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/control_server.h"
#include "simdrivers/host_options.h"
#include "simdrivers/seat.h"
#include "simdrivers/simulation.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kDescription[] =
    "Runs the simulated Corvane drivers (the mouse driver, and the ADB-id mice and\n"
    "keyboards corvane-simctl attaches) in the foreground, serving\n"
    "<root>/run/corvane/iokit.sock (root: --root, else $CORVANE_ROOT, else /) and the\n"
    "control socket of corvane-simctl beside it. SIGTERM or SIGINT stops it.\n"
    "\n"
    "The mouse driver takes a claim of its active user only from that user or root, and\n"
    "only when that user owns the active session on the seat, as the source says:\n"
    "  logind           the active session of seat0 (the default)\n"
    "  state-file FILE  FILE holds \"<uid> <0 or 1>\" (owned by root or this daemon's user)\n"
    "  any              every user (for tests and the demo only)\n"
    "Changes and reads of a user's settings are taken only from the active user or root;\n"
    "a keyboard's settings only from the user who owns the active session, or root.\n"
    "--allow-fallback-user also takes a claim for uid 1 (an agent without a user\n"
    "session) from anybody, as that user's own claim.";

// Every log line carries the daemon's name and is flushed at once, so lines from the loop and from
// startup appear in order.
void log_line(const std::string& line) {
    std::fprintf(stderr, "corvane-simdriverd: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;

    simdrivers::mouse::MouseOptions options;
    simdrivers::SeatSource seat_source;
    base::OptionParser parser(
        "corvane-simdriverd",
        "[--root DIR] [--allow-fallback-user] [--active-user-source=logind|state-file FILE|any]",
        base::Operands::Anywhere);
    parser.describe(kDescription);
    simdrivers::add_host_options(parser, options, seat_source);
    if (const auto status = parser.parse(argc, argv))
        return *status;
    // A combination of host options that cannot be used ends the daemon here with the returned
    // status, before any socket is opened.
    if (const auto refused = simdrivers::finish_host_options(parser, seat_source, options, log_line))
        return *refused;
    // With SIGPIPE ignored, writing to a client that has hung up fails with an error instead of
    // killing the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    simdrivers::Simulation simulation(options);
    std::unique_ptr<iokit_host::SocketHost> host;
    // Messages a request made the mouse driver post go out from the loop, after the request's reply.
    runloop::Timer delivery;
    // Coalesces wake-ups: while a delivery timer is still registered, nothing more is scheduled.
    // Otherwise a zero-delay one-shot runs deliver_messages from the loop. If the timer cannot be
    // added, delivery happens at once.
    simulation.set_message_scheduler([&] {
        if (delivery.is_registered())
            return;
        auto timer =
            loop.add_one_shot(runloop::Duration::zero(), [&simulation] { simulation.deliver_messages(); });
        if (timer.ok())
            delivery = std::move(*timer);
        else
            simulation.deliver_messages();
    });

    // The control socket comes first: once the registry socket answers, both do.
    auto control = simdrivers::ControlServer::create(
        loop, simulation, simdrivers::control::control_socket_path(),
        [&host] { return host ? host->describe() : std::vector<std::string>(); }, log_line);
    // Failing here exits before the registry socket is ever created, so clients never find a
    // registry without its control socket.
    if (!control.ok()) {
        log_line("cannot serve " + simdrivers::control::control_socket_path().string() + ": " +
                 control.error().context());
        return 1;
    }
    auto served = iokit_host::SocketHost::create(loop, simulation.registry(),
                                                 base::paths::driver_registry_socket(), log_line);
    if (!served.ok()) {
        log_line("cannot serve " + base::paths::driver_registry_socket().string() + ": " +
                 served.error().context());
        return 1;
    }
    // Until this assignment, the control server's describe callback sees no host and returns no
    // lines.
    host = std::move(*served);
    // The reserved places are for root and the mouse driver's active user.
    host->set_trust_check([&simulation](uid_t uid) {
        // The mouse is looked up on every check, so after the mouse driver is terminated and
        // published again the check follows the new driver. With no mouse driver published, every
        // uid is refused, root included.
        const simdrivers::MouseDriver* mouse = simulation.mouse();
        return mouse != nullptr && mouse->state().may_use_settings(uid);
    });
    // Either signal only stops the loop; the teardown below then runs normally.
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&loop](int) { loop.stop(); });
    if (!signals.ok()) {
        log_line("cannot watch SIGTERM and SIGINT: " + signals.error().context());
        return 1;
    }

    // options.seat is dereferenced here, so the host options must have set a seat by this point.
    log_line("active user from " + options.seat->describe());
    log_line("serving " + host->socket_path().string() +
             (options.fallback_user == simdrivers::mouse::FallbackUser::Accepted
                  ? "; claims for uid 1 are taken from anybody"
                  : ""));
    loop.run();
    // Both servers are torn down explicitly, registry first and then control, so both sockets are
    // closed before "stopped" is logged and while the loop and simulation still exist.
    host.reset();
    control->reset();
    log_line("stopped");
    return 0;
}
