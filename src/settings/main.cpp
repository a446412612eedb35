// corvane-settings: the preference host. Lists the installed pane bundles, loads the chosen one as a
// plug-in and runs it until it is asked to quit (SIGTERM, SIGINT or the quit Apple event), unselecting
// the pane before it ends so that its agent saves.
#include "platform/ae/codes.h"
#include "platform/ae/transport.h"
#include "platform/base/command_line.h"
#include "platform/base/instance_lock.h"
#include "platform/base/paths.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/socket_backend.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/backend_choice.h"
#include "platform/ui/desktop_windows.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"
#include "platform/workspace/xdg_open_launcher.h"
#include "settings/settings_host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr char kProgram[] = "corvane-settings";

struct Options {
    bool list = false;
    bool dump_views = false;
    std::optional<fs::path> screenshot;
    std::optional<std::string> pane;
    std::vector<fs::path> extra_bundles;
    // Pop-up name and item title, chosen in order before dumping or drawing.
    std::vector<std::pair<std::string, std::string>> choose;
};

std::variant<Options, int> parse_options(int argc, char** argv) {
    Options options;
    base::OptionParser parser(kProgram,
                              "[--list] [--pane NAME] [--choose VIEW=ITEM ...] [--dump-views] [--screenshot "
                              "PNG] [BUNDLE.prefPane ...]",
                              base::Operands::Anywhere);
    parser.describe("The preference host: shows the installed preference panes (every *.prefPane in the\n"
                    "bundle folder, and those given) and runs the chosen one. SIGTERM or SIGINT closes the\n"
                    "pane and quits, as the quit Apple event does.");
    parser.flag("--list", "print the panes' names and bundles, and quit", options.list);
    parser.value("--pane", "NAME", "open the pane NAME (its bundle's name without .prefPane)",
                 [&options](const std::string& value) -> std::optional<std::string> {
                     if (value.empty())
                         return "an empty pane name";
                     options.pane = value;
                     return std::nullopt;
                 });
    parser.flag("--dump-views", "print the opened pane's view tree, close the pane and quit",
                options.dump_views);
    parser.value("--screenshot", "PNG",
                 "draw the opened pane's window through Qt (offscreen without a display) to PNG, close the "
                 "pane and quit",
                 [&options](const std::string& value) -> std::optional<std::string> {
                     if (value.empty())
                         return "an empty path";
                     options.screenshot = value;
                     return std::nullopt;
                 });
    parser.value("--choose", "VIEW=ITEM",
                 "choose the item titled ITEM in the pane's pop-up named VIEW, as a person would, before\n"
                 "--dump-views or --screenshot (which then show the sheet it opened too); may be repeated",
                 [&options](const std::string& value) -> std::optional<std::string> {
                     const std::size_t equals = value.find('=');
                     if (equals == std::string::npos || equals == 0 || equals + 1 == value.size())
                         return "--choose takes VIEW=ITEM";
                     options.choose.emplace_back(value.substr(0, equals), value.substr(equals + 1));
                     return std::nullopt;
                 });
    if (const auto status = parser.parse(argc, argv))
        return *status;
    for (const std::string& operand : parser.operands()) {
        if (fs::path(operand).extension() != settings::kPaneBundleExtension)
            return parser.usage_error("not a pane bundle: " + operand);
        options.extra_bundles.emplace_back(operand);
    }
    if ((options.dump_views || options.screenshot) && !options.pane && options.extra_bundles.size() != 1)
        return parser.usage_error("--dump-views and --screenshot need the pane to open (--pane NAME)");
    if (!options.choose.empty() && !options.dump_views && !options.screenshot)
        return parser.usage_error("--choose is for --dump-views and --screenshot");
    if (options.screenshot && !ui::desktop_windows_built())
        return parser.usage_error("--screenshot needs real windows, and this build has none");
    return options;
}

// Chooses an item of a pop-up in the pane's view, as a person would; false (with a message) when there is
// no such pop-up or item, or it cannot be chosen.
bool choose_item(settings::PreferencePane* pane, const std::string& view_name, const std::string& title) {
    ui::PopUpButton* popup =
        pane != nullptr && pane->main_view() ? pane->main_view()->find<ui::PopUpButton>(view_name) : nullptr;
    if (popup == nullptr) {
        std::fprintf(stderr, "%s: the pane has no pop-up named \"%s\"\n", kProgram, view_name.c_str());
        return false;
    }
    const int64_t index = popup->index_of_item_with_title(title);
    if (index < 0 || !popup->user_chose(index).ok()) {
        std::fprintf(stderr, "%s: cannot choose \"%s\" in \"%s\"\n", kProgram, title.c_str(),
                     view_name.c_str());
        return false;
    }
    return true;
}

int run(const Options& options) {
    const std::vector<fs::path> bundles =
        settings::find_pane_bundles(base::paths::install_dir(), options.extra_bundles);
    if (options.list) {
        for (const fs::path& bundle : bundles)
            std::printf("%s\t%s\n", settings::pane_name(bundle).c_str(), bundle.c_str());
        return 0;
    }
    std::optional<fs::path> chosen;
    if (options.pane) {
        for (const fs::path& bundle : bundles)
            if (settings::pane_name(bundle) == *options.pane)
                chosen = bundle;
        if (!chosen) {
            std::fprintf(stderr, "%s: no pane named \"%s\" (see --list)\n", kProgram, options.pane->c_str());
            return 1;
        }
    } else if (options.extra_bundles.size() == 1) {
        chosen = options.extra_bundles.front();
    }

    const auto choice = ui::choose_program_backend(
        options.screenshot ? std::optional<std::string_view>("--screenshot") : std::nullopt);

    const auto lock = base::hold_single_instance(kProgram, kProgram);
    if (!lock)
        return 1;

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ae::ProcessIdentity identity;
    identity.signature = base::fourcc("sprf");
    identity.name = "Corvane Settings";
    auto transport = ae::Transport::create(loop, identity);
    if (!transport.ok()) {
        std::fprintf(stderr, "%s: cannot register for Apple events: %s (%d)\n", kProgram,
                     transport.error().context().c_str(), transport.code());
        return 1;
    }
    auto driver_services = iokit::make_socket_driver_services();
    workspace::XdgOpenLauncher launcher;
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    ui::NotificationCenter notifications;
    // The pane's window: its sheets and open panels show on it. Headless, nobody answers an open panel.
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels open_panels(loop);
    ui::Application application(loop, metrics, open_panels);
    auto window = std::make_shared<ui::Window>(application, ui::Rect{100, 100, 595, 448}, "Corvane Settings");
    window->order_front();
    application.set_main_window(window.get());
    application.set_key_window(window.get());

    settings::PaneHostServices services;
    services.loop = &loop;
    services.transport = transport->get();
    services.driver_services = driver_services.get();
    services.launcher = &launcher;
    services.preferences = &preferences;
    services.notifications = &notifications;
    services.application = &application;
    settings::SettingsHost host(services);

    bool quitting = false;
    (void)(*transport)
        ->handlers()
        .install(ae::kCoreEventClass, ae::kAEQuitApplication, [&](const ae::AppleEvent&, ae::AppleEvent&) {
            quitting = true;
            loop.stop();
            return 0;
        });
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&](int) {
        quitting = true;
        loop.stop();
    });
    if (!signals)
        std::fprintf(stderr, "%s: cannot watch SIGTERM and SIGINT (%d)\n", kProgram, signals.code());

    if (chosen) {
        if (auto selected = host.select(*chosen); !selected.ok()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, selected.error().context().c_str());
            return 1;
        }
    } else {
        std::printf("Panes:\n");
        for (const fs::path& bundle : bundles)
            std::printf("  %s\n", settings::pane_name(bundle).c_str());
        std::fflush(stdout);
    }

    // On a desktop the host's window is real.
    std::unique_ptr<ui::DesktopWindows> desktop;
    if (!options.dump_views)
        desktop = ui::start_program_windows(application, choice, kProgram);
    // The pane's view in the host's window.
    if (host.pane() != nullptr && host.pane()->main_view()) {
        window->set_content_size(host.pane()->main_view()->frame().size());
        window->set_content_view(host.pane()->main_view());
    }
    for (const auto& [view_name, title] : options.choose) {
        if (!choose_item(host.pane(), view_name, title)) {
            host.terminate();
            return 1;
        }
    }
    // A sheet a choice opened is what is drawn.
    const ui::Window& drawn = window->attached_sheet() != nullptr ? *window->attached_sheet() : *window;
    if (options.screenshot) {
        if (!desktop)
            return 1;
        desktop->sync();
        loop.run_pending();
        const base::Status written = desktop->write_png(drawn, *options.screenshot, 1.0);
        if (!written.ok())
            std::fprintf(stderr, "%s: %s\n", kProgram, written.error().context().c_str());
        host.terminate();
        return written.ok() ? 0 : 1;
    }
    if (options.dump_views) {
        if (host.pane() != nullptr && host.pane()->main_view())
            std::fputs(ui::testing::dump_view_tree(*host.pane()->main_view()).c_str(), stdout);
        if (&drawn != window.get())
            std::fputs(("== sheet\n" + ui::testing::dump_window(drawn)).c_str(), stdout);
        std::fflush(stdout);
        host.terminate();
        return 0;
    }
    while (!quitting)
        (void)loop.run();
    host.terminate();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    return run(std::get<Options>(parsed));
}
