// keydeck-background: the keyboard agent. It runs in the user's session, sends every keyboard its
// settings, carries out the keyboard's extra keys, shows the F-Lock state, checks keyboard batteries and
// serves the keyboard pane. Its exit status is its start-up result's low byte (0 after a normal run;
// -10001, no driver host, gives 239); 1 when an agent already runs for the user; 2 for a bad command line.
//
//   keydeck-background [--test-clock SOCKET]
//
// --test-clock runs the agent on time that a test moves through SOCKET (platform/runloop/stepped_clock.h);
// the battery records and timestamps then use that time too.
//
// The workspace (keys, processes, launcher; platform/workspace/workspace.h) is the desktop's where a
// display is reachable, else the recording one; CORVANE_WORKSPACE=headless asks for the recording one. The
// F-Lock display and the low-battery alert are recorded (state/recorders.h); the first line on standard
// error says where.
#include "keyboard_agent/core/kbd_agent.h"
#include "keyboard_agent/media/ae_media_player.h"
#include "keyboard_agent/media/mpris_media_player.h"
#include "keyboard_agent/state/kbd_state.h"
#include "keyboard_agent/state/recorders.h"
#include "platform/ae/registry.h"
#include "platform/base/command_line.h"
#include "platform/base/instance_lock.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/stepped_clock.h"
#include "platform/workspace/workspace.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

namespace {

using namespace corvane;

constexpr int kBadCommandLine = 2;

struct Options {
    std::optional<std::filesystem::path> test_clock_socket;
};

std::variant<Options, int> parse_options(int argc, char** argv) {
    Options options;
    base::OptionParser parser("keydeck-background", "[--test-clock SOCKET]");
    parser.describe(
        "The keyboard agent: sends every keyboard its settings, carries out the programmable and\n"
        "launch keys, shows the F-Lock state, checks keyboard batteries and serves the keyboard\n"
        "pane. SIGTERM or SIGINT quits it as the quit Apple event does.");
    parser.value("--test-clock", "SOCKET", "run on time that a test moves through SOCKET",
                 [&options](const std::string& value) -> std::optional<std::string> {
                     if (value.empty())
                         return "an empty path";
                     options.test_clock_socket = value;
                     return std::nullopt;
                 });
    if (const auto status = parser.parse(argc, argv))
        return *status;
    return options;
}

int run_agent(runloop::RunLoop& loop, agent_services::WallClock wall_clock) {
    auto bundle = cf::Bundle::main_bundle();
    auto driver_services = iokit::make_socket_driver_services();
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    auto registry = ae::Registry::open();
    if (!registry) {
        std::fprintf(stderr, "KeyDeck Background: %s\n", registry.error().context().c_str());
        return static_cast<uint8_t>(registry.code());
    }
    auto workspace = workspace::make_workspace(loop, preferences, *registry);
    if (!workspace) {
        std::fprintf(stderr, "KeyDeck Background: %s\n", workspace.error().context().c_str());
        return static_cast<uint8_t>(workspace.code());
    }
    auto record = keyboard_agent::default_display_record();
    if (!record) {
        std::fprintf(stderr, "KeyDeck Background: %s\n", record.error().context().c_str());
        return static_cast<uint8_t>(record.code());
    }
    keyboard_agent::RecordingOverlay overlay(loop.clock(), *record);
    keyboard_agent::RecordingAlerts alerts(*record);

    keyboard_agent::KbdState state(loop, *driver_services, preferences,
                                   bundle ? std::optional<cf::Bundle>(std::move(*bundle)) : std::nullopt,
                                   std::move(wall_clock));
    std::optional<std::filesystem::path> player;
    if (const auto path = state.localized("keyiTunesPath"))
        player = std::filesystem::path(*path);
    // The player keys reach an MPRIS player on a desktop's session bus, else a player registered for
    // Apple events (tests and the demo run headless and use that one).
    keyboard_agent::AEMediaPlayer ae_player(state.transport, *workspace->launcher, player);
    std::unique_ptr<keyboard_agent::MprisMediaPlayer> mpris_player;
    const char* workspace_choice = std::getenv("CORVANE_WORKSPACE");
    if (workspace_choice == nullptr || std::string_view(workspace_choice) != "headless") {
        if (auto created = keyboard_agent::MprisMediaPlayer::create(*workspace->launcher, player))
            mpris_player = std::move(*created);
    }
    std::fprintf(stderr, "ui: headless (F-Lock display and alerts recorded in %s); media player by %s\n",
                 record->c_str(), mpris_player ? "MPRIS on the session bus" : "Apple events");
    state.workspace = &*workspace;
    state.media_player =
        mpris_player ? static_cast<keyboard_agent::MediaPlayer*>(mpris_player.get()) : &ae_player;
    state.overlay = &overlay;
    state.alerts = &alerts;

    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&state](int) { state.quit(); });
    if (!signals)
        std::fprintf(stderr, "KeyDeck Background: cannot watch SIGTERM and SIGINT (%d)\n", signals.code());

    const int32_t result = keyboard_agent::setup_backgroundapp(state);
    if (result == 0)
        (void)loop.run();
    keyboard_agent::cleanup_backgroundapp(state);
    return static_cast<uint8_t>(result);
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options& options = std::get<Options>(parsed);

    // Two agents for one user would both act on every key.
    const auto instance = base::hold_single_instance("keydeck-background", "KeyDeck Background");
    if (!instance)
        return 1;
    if (!options.test_clock_socket) {
        runloop::RealClock clock;
        runloop::RunLoop loop(clock);
        return run_agent(loop, agent_services::system_wall_clock());
    }
    runloop::SteppedClock clock;
    runloop::RunLoop loop(clock);
    auto control = runloop::ClockControl::create(loop, clock, *options.test_clock_socket);
    if (!control) {
        std::fprintf(stderr, "keydeck-background: %s\n", control.error().context().c_str());
        return kBadCommandLine;
    }
    auto stepped_wall_clock = [&clock]() -> std::optional<timespec> {
        const auto since_start = clock.now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_start);
        return timespec{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(since_start - seconds).count())};
    };
    return run_agent(loop, stepped_wall_clock);
}
