// trackdeck-background: the mouse agent. It runs in the user's session from login to logout, keeps the
// user's mouse settings in the driver, carries out the button responses that need user-level work and
// serves the mouse pane. Its exit status is its start-up result's low byte (0 after a normal run; -10010,
// no driver, gives 230; -10011, a driver of another version, gives 229); 1 when an agent already runs for
// the user (the message names its pid); 2 for a bad command line.
//
//   trackdeck-background [--wait-for-driver] [--test-clock SOCKET] [--menus FOLDER]
//
// --wait-for-driver: started before the driver (at login, by the service manager), the agent waits for
// the driver to appear instead of ending with -10010 (core/driver_link.h).
// --test-clock runs the agent on time that a test moves through SOCKET (platform/runloop/stepped_clock.h);
// the diagnostic log's times are then that time too, counted from midnight.
// --menus shows menus through files in FOLDER that a test or a demo answers
// (menus/scripted_menu_presenter.h), and records alerts in the same folder, dismissing them at once
// (alerts/recorded_alert_presenter.h), and the menu-bar extra's status item there too
// (menu_extra/scripted_status_bar.h). Without it, menus pop up at the pointer through the desktop
// presenters plug-in when a display is reachable and CORVANE_UI is not "headless" (the agent never links
// Qt; a headless agent never loads it), else they are dismissed at once and said to be. The first line on
// standard error says which ("ui: ...").
//
// The workspace (clipboard, keys, beep, processes; platform/workspace/workspace.h) is the desktop's where
// a display is reachable, else the recording one; CORVANE_WORKSPACE=headless asks for the recording one.
#include "mouse_agent/alerts/desktop_alert_presenter.h"
#include "mouse_agent/alerts/recorded_alert_presenter.h"
#include "mouse_agent/appsets/front_app_tracker.h"
#include "mouse_agent/battery/low_battery.h"
#include "mouse_agent/core/agent.h"
#include "mouse_agent/core/driver_link.h"
#include "mouse_agent/features/logging_features.h"
#include "mouse_agent/launch/agent_launching.h"
#include "mouse_agent/login/agent_login_item.h"
#include "mouse_agent/menu_extra/agent_menu_extra.h"
#include "mouse_agent/menu_extra/scripted_status_bar.h"
#include "mouse_agent/menus/agent_menus.h"
#include "mouse_agent/menus/desktop_menu_presenter.h"
#include "mouse_agent/menus/no_screen_menu_presenter.h"
#include "mouse_agent/menus/scripted_menu_presenter.h"
#include "mouse_agent/prefs/agent_prefstore.h"
#include "mouse_agent/state/agent_state.h"
#include "mouse_agent/url_capture/confirmation_window.h"
#include "mouse_agent/url_capture/url_capture.h"
#include "platform/ae/registry.h"
#include "platform/base/command_line.h"
#include "platform/base/instance_lock.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/stepped_clock.h"
#include "platform/ui/desktop_presenters.h"
#include "platform/workspace/workspace.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace corvane;

constexpr int kBadCommandLine = 2;

struct Options {
    std::optional<std::filesystem::path> test_clock_socket;
    std::optional<std::filesystem::path> menu_folder;
    mouse_agent::MissingDriver missing_driver = mouse_agent::MissingDriver::Fail;
};

// The options, or the exit status when the program ends here (--help, --version, a usage error).
std::variant<Options, int> parse_options(int argc, char** argv) {
    Options options;
    base::OptionParser parser("trackdeck-background",
                              "[--wait-for-driver] [--test-clock SOCKET] [--menus FOLDER]");
    parser.flag("--wait-for-driver", "wait for a driver that is not there yet, instead of ending with -10010",
                [&options] { options.missing_driver = mouse_agent::MissingDriver::Wait; });
    const auto path_value = [](std::optional<std::filesystem::path>& target) {
        return [&target](const std::string& value) -> std::optional<std::string> {
            if (value.empty())
                return "an empty path";
            target = value;
            return std::nullopt;
        };
    };
    parser.describe("The mouse agent: keeps the user's mouse settings in the driver, carries out the button\n"
                    "responses that need the user's session and serves the mouse pane. SIGTERM or SIGINT\n"
                    "quits it as the quit Apple event does.");
    parser.value("--test-clock", "SOCKET", "run on time that a test moves through SOCKET",
                 path_value(options.test_clock_socket));
    parser.value("--menus", "FOLDER",
                 "show menus through files in FOLDER that a test or a demo answers; record alerts there",
                 path_value(options.menu_folder));
    if (const auto status = parser.parse(argc, argv))
        return *status;
    return options;
}

int run_agent(runloop::RunLoop& loop, const Options& options, agent_services::WallClock wall_clock) {
    auto bundle = cf::Bundle::main_bundle();
    std::unique_ptr<mouse_agent::MenuPresenter> presenter;
    ui::DesktopPresentersChoice desktop;
    if (options.menu_folder) {
        auto scripted = mouse_agent::ScriptedMenuPresenter::create(loop, *options.menu_folder);
        if (!scripted) {
            std::fprintf(stderr, "trackdeck-background: %s\n", scripted.error().context().c_str());
            return kBadCommandLine;
        }
        presenter = std::move(*scripted);
        std::fprintf(stderr, "ui: headless (menus answered through %s)\n", options.menu_folder->c_str());
    } else {
        desktop = ui::choose_desktop_presenters(loop, bundle ? &*bundle : nullptr);
        std::fprintf(stderr, "%s\n", desktop.description.c_str());
        if (desktop.presenters)
            presenter = std::make_unique<mouse_agent::DesktopMenuPresenter>(*desktop.presenters);
        else
            presenter = std::make_unique<mouse_agent::NoScreenMenuPresenter>();
    }

    // Alerts go where the menus go: recorded beside the scripted menus, else on the desktop, else said.
    std::unique_ptr<mouse_agent::AlertPresenter> alerts;
    if (desktop.presenters && !options.menu_folder) {
        std::filesystem::path icon;
        if (bundle)
            if (auto found = bundle->resource_path("AppIcon", "png"); found.ok())
                icon = *found;
        alerts = std::make_unique<mouse_agent::DesktopAlertPresenter>(*desktop.presenters, icon);
    } else {
        auto recorded = mouse_agent::RecordedAlertPresenter::create(options.menu_folder);
        if (!recorded) {
            std::fprintf(stderr, "trackdeck-background: %s\n", recorded.error().context().c_str());
            return kBadCommandLine;
        }
        alerts = std::move(*recorded);
    }

    // The menu-bar extra's status item goes where the menus go too; headless without a folder it has none.
    std::unique_ptr<ui::StatusBar> scripted_status_bar;
    ui::StatusBar* status_bar = desktop.presenters.get();
    if (options.menu_folder) {
        auto scripted = mouse_agent::ScriptedStatusBar::create(loop, *options.menu_folder);
        if (!scripted) {
            std::fprintf(stderr, "trackdeck-background: %s\n", scripted.error().context().c_str());
            return kBadCommandLine;
        }
        scripted_status_bar = std::move(*scripted);
        status_bar = scripted_status_bar.get();
    }

    // The web-page confirmation goes where the alerts go.
    std::unique_ptr<mouse_agent::ConfirmationWindow> confirmation;
    if (desktop.presenters && !options.menu_folder) {
        confirmation = std::make_unique<mouse_agent::DesktopConfirmationWindow>(*desktop.presenters);
    } else {
        auto recorded = mouse_agent::RecordedConfirmationWindow::create(options.menu_folder);
        if (!recorded) {
            std::fprintf(stderr, "trackdeck-background: %s\n", recorded.error().context().c_str());
            return kBadCommandLine;
        }
        confirmation = std::move(*recorded);
    }

    auto driver_services = iokit::make_socket_driver_services();
    const cf::PreferenceLocations locations = cf::PreferenceLocations::for_current_user();
    cf::Preferences preferences(locations);
    // Without the process registry the agent could neither serve the pane nor find processes: the
    // start-up would fail at the Apple-event step anyway, so it ends here with that code.
    auto registry = ae::Registry::open();
    if (!registry) {
        std::fprintf(stderr, "TrackDeck Background: %s\n", registry.error().context().c_str());
        return static_cast<uint8_t>(registry.code());
    }
    auto workspace = workspace::make_workspace(loop, preferences, *registry);
    if (!workspace) {
        std::fprintf(stderr, "TrackDeck Background: %s\n", workspace.error().context().c_str());
        return static_cast<uint8_t>(workspace.code());
    }

    mouse_agent::AgentState state(loop, *driver_services, preferences,
                                  bundle ? std::optional<cf::Bundle>(std::move(*bundle)) : std::nullopt,
                                  std::move(wall_clock));
    state.features = mouse_agent::logging_features(state.diag);
    state.features.launch =
        std::make_unique<mouse_agent::AgentLaunching>(state.transport, state.diag, *workspace);
    state.features.menus = std::make_unique<mouse_agent::AgentMenus>(state.channel, *workspace->processes,
                                                                     *presenter, *workspace->beeper);
    state.features.low_battery = std::make_unique<mouse_agent::AgentLowBattery>(
        state.channel, state.preferences, locations, state.main_bundle ? &*state.main_bundle : nullptr,
        *alerts);
    state.features.login_item = std::make_unique<mouse_agent::AgentLoginItem>(
        state.preferences, state.main_bundle ? &*state.main_bundle : nullptr);
    state.features.frontmost_app = std::make_unique<mouse_agent::FrontAppTracker>(
        state.front_app, state.channel, state.diag, *workspace->processes);
    state.features.menu_extra = std::make_unique<mouse_agent::AgentMenuExtra>(
        state.channel, state.preferences, state.main_bundle ? &*state.main_bundle : nullptr,
        *workspace->launcher, status_bar);
    std::filesystem::path icons;
    if (state.main_bundle)
        if (auto found = state.main_bundle->resource_path("AppIcon", "png"); found.ok())
            icons = found->parent_path();
    state.features.url_capture = std::make_unique<mouse_agent::UrlCapture>(
        state.loop, state.channel, state.transport, *workspace->processes, *confirmation,
        [&state] {
            if (state.prefs && state.prefs->loaded())
                (void)state.prefs->write_plist_prefs();
        },
        icons);
    state.prefs = mouse_agent::make_agent_prefstore(state.channel, state.preferences,
                                                    state.main_bundle ? &*state.main_bundle : nullptr,
                                                    state.diag, state.front_app);

    // Logging out ends the agent with SIGTERM: it takes the quit path, so the shutdown runs in order.
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&state](int) { state.quit(); });
    if (!signals)
        std::fprintf(stderr, "TrackDeck Background: cannot watch SIGTERM and SIGINT (%d)\n", signals.code());

    const int32_t result = mouse_agent::setup_backgroundapp(state, options.missing_driver);
    if (result == 0)
        (void)loop.run();
    (void)mouse_agent::cleanup_backgroundapp(state);
    return static_cast<uint8_t>(result);
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Options* options = &std::get<Options>(parsed);

    // Two agents for one user would both claim the driver and both act on every event.
    const auto instance = base::hold_single_instance("trackdeck-background", "TrackDeck Background");
    if (!instance)
        return 1;
    if (!options->test_clock_socket) {
        runloop::RealClock clock;
        runloop::RunLoop loop(clock);
        return run_agent(loop, *options, agent_services::system_wall_clock());
    }
    runloop::SteppedClock clock;
    runloop::RunLoop loop(clock);
    auto control = runloop::ClockControl::create(loop, clock, *options->test_clock_socket);
    if (!control) {
        std::fprintf(stderr, "trackdeck-background: %s\n", control.error().context().c_str());
        return kBadCommandLine;
    }
    // The log's times follow the test's clock, so that a test can compare whole lines.
    auto stepped_wall_clock = [&clock]() -> std::optional<timespec> {
        const auto since_start = clock.now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_start);
        return timespec{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(since_start - seconds).count())};
    };
    return run_agent(loop, *options, stepped_wall_clock);
}
