// corvane-inputd: the mouse driver for real mice, in the foreground. Serves the same driver registry
// socket (and control socket) as corvane-simdriverd, with the same driver model, whose mice come from
// evdev and whose clicks, keystrokes and scrolling go out through a uinput virtual device.
#include "inputd/device_source.h"
#include "inputd/input_host.h"
#include "inputd/privileges.h"
#include "inputd/uinput_performer.h"
#include "inputd/uinput_sink.h"
#include "platform/base/command_line.h"
#include "platform/base/paths.h"
#include "platform/iokit_host/socket_host.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/control_protocol.h"
#include "simdrivers/control_server.h"
#include "simdrivers/host_options.h"
#include "simdrivers/seat.h"
#include "simdrivers/simulation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// Help text given to parser.describe below; it names the options added here and by
// add_host_options, and says where the registry socket is served.
constexpr char kDescription[] =
    "Runs the Corvane mouse driver for real mice in the foreground: pointer devices\n"
    "found through udev are grabbed and their buttons, wheels and motion go through the\n"
    "driver's settings; clicks, keystrokes and scrolling come out of a uinput virtual\n"
    "device. Serves <root>/run/corvane/iokit.sock as corvane-simdriverd does (root:\n"
    "--root, else $CORVANE_ROOT, else /). SIGTERM or SIGINT stops it.\n"
    "\n"
    "Without devices (tests, demonstrations): --input-script reads devices and events\n"
    "from a file or FIFO, and --uinput-record writes the events the virtual device would\n"
    "get to a file instead. --drop-to becomes USER once everything is open.\n"
    "The active-user sources are corvane-simdriverd's: logind (the default),\n"
    "state-file FILE, any (tests only).";

// Every diagnostic goes to standard error with the program's name in front and is flushed at once,
// so each line shows up even if the process exits right after.
void log_line(const std::string& line) {
    std::fprintf(stderr, "corvane-inputd: %s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace

// Setup follows a fixed order: options, the virtual device, the simulation, the control and
// registry sockets, the input host and its device source, dropping privileges, then signals. Any
// failure exits with 1. After the loop ends, teardown runs from the device source back to the
// control server.
int main(int argc, char** argv) {
    using namespace corvane;

    simdrivers::mouse::MouseOptions options;
    simdrivers::SeatSource seat_source;
    std::string script;
    std::string record;
    std::string drop_to;
    bool verbose = false;
    base::OptionParser parser(
        "corvane-inputd",
        "[--root DIR] [--allow-fallback-user] [--active-user-source=logind|state-file FILE|any]"
        " [--input-script FILE] [--uinput-record FILE] [--drop-to USER] [--verbose]",
        base::Operands::Anywhere);
    parser.describe(kDescription);
    simdrivers::add_host_options(parser, options, seat_source);
    parser.value("--input-script", "FILE", "devices and events from FILE (a file or FIFO), not udev",
                 [&script](const std::string& value) -> std::optional<std::string> {
                     script = value;
                     return std::nullopt;
                 });
    parser.value("--uinput-record", "FILE", "append the virtual device's events to FILE, not /dev/uinput",
                 [&record](const std::string& value) -> std::optional<std::string> {
                     record = value;
                     return std::nullopt;
                 });
    parser.value("--drop-to", "USER", "become USER (and its groups) once the devices are open",
                 [&drop_to](const std::string& value) -> std::optional<std::string> {
                     drop_to = value;
                     return std::nullopt;
                 });
    parser.flag("--verbose", "log every press and what it performed", [&verbose] { verbose = true; });
    // A status from parse (help shown or bad options) ends the program with that status.
    if (const auto status = parser.parse(argc, argv))
        return *status;
    // finish_host_options may refuse the combination of host options; its status is then the exit
    // code.
    if (const auto refused = simdrivers::finish_host_options(parser, seat_source, options, log_line))
        return *refused;
    // Without this, a write to a socket whose peer has gone would kill the process; ignored, such
    // writes fail with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    // The virtual device first: without it no response could reach the desktop.
    std::unique_ptr<inputd::UinputSink> sink;
    // --uinput-record replaces /dev/uinput with a file recorder, so no kernel device is needed.
    if (!record.empty()) {
        auto recorder = inputd::RecordingUinputSink::to_file(record);
        if (!recorder.ok()) {
            log_line(recorder.error().context());
            return 1;
        }
        sink = std::move(*recorder);
    } else {
        // Opened write-only, non-blocking and close-on-exec. A failure here stops startup before
        // any socket is served.
        const int fd = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            log_line(std::string("cannot open /dev/uinput: ") + std::strerror(errno));
            return 1;
        }
        auto device = inputd::make_uinput_device(fd);
        if (!device.ok()) {
            log_line(device.error().context());
            return 1;
        }
        sink = std::move(*device);
    }
    // The performer writes through the sink. The same performer goes to the simulation through
    // options and to the input host below, so both reach the desktop through one virtual device.
    auto performer = std::make_shared<inputd::UinputPerformer>(*sink);
    options.performer = performer;

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    // Built only after options.performer is set, so the driver it publishes already has the
    // performer.
    simdrivers::Simulation simulation(options);
    simdrivers::MouseDriver* driver = simulation.mouse();
    if (driver == nullptr) {
        log_line("cannot publish the mouse driver");
        return 1;
    }
    std::unique_ptr<iokit_host::SocketHost> host;
    std::unique_ptr<inputd::InputHost> input;
    runloop::Timer delivery;
    // Coalesces delivery requests. While a zero-delay one-shot is registered, further requests
    // join it. If no timer can be made, messages are delivered at once, inside the caller.
    auto schedule = [&] {
        if (delivery.is_registered())
            return;
        auto timer = loop.add_one_shot(runloop::Duration::zero(), [&] {
            // Requests may have brought a description of the mice.
            if (input)
                input->refresh_identities();
            simulation.deliver_messages();
        });
        if (timer.ok())
            delivery = std::move(*timer);
        else
            simulation.deliver_messages();
    };
    // From here on, the simulation asks for delivery through schedule instead of delivering
    // inline.
    simulation.set_message_scheduler(schedule);

    // The control server exists before the registry host, so its describe callback returns an
    // empty list until host is set.
    auto control = simdrivers::ControlServer::create(
        loop, simulation, simdrivers::control::control_socket_path(),
        [&host] { return host ? host->describe() : std::vector<std::string>(); }, log_line);
    if (!control.ok()) {
        log_line("cannot serve " + simdrivers::control::control_socket_path().string() + ": " +
                 control.error().context());
        return 1;
    }
    // Serves the driver registry at base::paths::driver_registry_socket(); startup stops if the
    // socket cannot be served.
    auto served = iokit_host::SocketHost::create(loop, simulation.registry(),
                                                 base::paths::driver_registry_socket(), log_line);
    if (!served.ok()) {
        log_line("cannot serve " + base::paths::driver_registry_socket().string() + ": " +
                 served.error().context());
        return 1;
    }
    host = std::move(*served);
    // A client uid is trusted only while the mouse driver exists and its state lets that uid use
    // settings; the check runs on each call, not once.
    host->set_trust_check([&simulation](uid_t uid) {
        const simdrivers::MouseDriver* mouse = simulation.mouse();
        return mouse != nullptr && mouse->state().may_use_settings(uid);
    });

    // The input host feeds the driver's state and uses the shared performer; schedule lets it
    // request message delivery the same way the simulation does.
    input =
        std::make_unique<inputd::InputHost>(loop, driver->state(), *performer, schedule, log_line, verbose);
    // An empty --input-script means real devices from udev; otherwise devices and events come from
    // the script.
    auto source = script.empty() ? inputd::make_udev_source(loop, *input, log_line)
                                 : inputd::make_scripted_source(loop, script, *input, log_line);
    if (!source.ok()) {
        log_line(source.error().context());
        return 1;
    }
    // Started before privileges are dropped, so the devices present now are opened and grabbed as
    // root.
    if (const auto started = (*source)->start(); !started.ok()) {
        log_line(started.error().context());
        return 1;
    }
    // Dropped only after the virtual device, both sockets and the current devices are open. A
    // failure exits instead of running with partly changed ids.
    if (!drop_to.empty()) {
        if (const auto dropped = inputd::drop_privileges(drop_to); !dropped.ok()) {
            log_line("cannot become " + drop_to + ": " + dropped.error().context());
            return 1;
        }
        log_line("running as " + drop_to);
    }
    // Either signal stops the loop, which makes loop.run return and starts the teardown below.
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&loop](int) { loop.stop(); });
    if (!signals.ok()) {
        log_line("cannot watch SIGTERM and SIGINT: " + signals.error().context());
        return 1;
    }
    log_line("active user from " + options.seat->describe());
    log_line("serving " + host->socket_path().string() +
             (script.empty() ? " with the mice udev finds" : " with the mice of " + script));
    // Teardown: the source goes first so no more device events reach the input host, and the input
    // host goes before the registry host and control server it was built alongside.
    loop.run();
    source->reset();
    input.reset();
    host.reset();
    control->reset();
    log_line("stopped");
    return 0;
}
