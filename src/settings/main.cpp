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
#include "platform/ui/menu.h"
#include "platform/ui/notification_center.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/testing/dump.h"
#include "platform/ui/testing/gestures.h"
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

// Used both as the option parser's program name and as the prefix of every message on standard
// error.
constexpr char kProgram[] = "corvane-settings";

// What --tab and --click ask for before the view tree is shown.
struct Gesture {
    // A tab is chosen by its label; a click's name is a view name, optionally followed by "=ITEM"
    // for a pop-up.
    enum class Kind { ChooseTab, Click };
    Kind kind;
    std::string name;
};

struct Options {
    // Filled after parsing: the single --tab comes first, then every --click step in the order
    // given.
    std::vector<Gesture> gestures;
    bool list = false;
    bool dump_views = false;
    std::optional<fs::path> screenshot;
    std::optional<std::string> pane;
    std::vector<fs::path> extra_bundles;
    std::vector<std::string> open_panel_answers;
};

// Returns the options, or the exit status when parsing or the checks after it end the program.
std::variant<Options, int> parse_options(int argc, char** argv) {
    Options options;
    base::OptionParser parser(
        kProgram,
        "[--list] [--pane NAME] [--tab LABEL] [--click NAME[=ITEM],...] "
        "[--open-panel-answer PATH] [--dump-views] [--screenshot PNG] [BUNDLE.prefPane ...]",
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
    // Parsed as given; run as a person would: the tab first, then the clicks.
    std::optional<std::string> tab;
    std::vector<std::string> clicks;
    parser.value("--tab", "LABEL", "before --dump-views or --screenshot: choose the pane's tab LABEL",
                 [&tab](const std::string& value) -> std::optional<std::string> {
                     if (value.empty())
                         return "an empty tab label";
                     tab = value;
                     return std::nullopt;
                 });
    parser.value(
        "--click", "NAME[=ITEM],...",
        "before --dump-views or --screenshot, after --tab: click each view NAME in turn, in the sheet "
        "in front, or in the pane when none is; a pop-up NAME=ITEM chooses its item whose title or action "
        "is ITEM",
        [&clicks](const std::string& value) -> std::optional<std::string> {
            // Splits the value at each comma. For example, "a,b=X" yields "a" and "b=X": the
            // second search finds no comma, so `comma` becomes the size (5) and `start` becomes 6,
            // which ends the loop. "", "a," and "=X" are refused because a step would be empty or
            // would start with '='.
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                if (comma == start || value[start] == '=')
                    return "an empty view name in \"" + value + "\"";
                clicks.push_back(value.substr(start, comma - start));
                start = comma + 1;
            }
            return std::nullopt;
        });
    parser.value("--open-panel-answer", "PATH", "answer the next open panel by choosing PATH",
                 [&options](const std::string& value) -> std::optional<std::string> {
                     if (value.empty())
                         return "an empty path";
                     options.open_panel_answers.push_back(value);
                     return std::nullopt;
                 });
    // A status from the parser, whether from an error or from a request such as help, becomes the
    // program's exit status.
    if (const auto status = parser.parse(argc, argv))
        return *status;
    // Only the last --tab counts, because each one overwrites `tab`, and it always runs before the
    // clicks.
    if (tab)
        options.gestures.push_back({Gesture::Kind::ChooseTab, *tab});
    for (std::string& name : clicks)
        options.gestures.push_back({Gesture::Kind::Click, std::move(name)});
    for (const std::string& operand : parser.operands()) {
        if (fs::path(operand).extension() != settings::kPaneBundleExtension)
            return parser.usage_error("not a pane bundle: " + operand);
        options.extra_bundles.emplace_back(operand);
    }
    if (!options.gestures.empty() && !options.dump_views && !options.screenshot)
        return parser.usage_error("--tab and --click go with --dump-views or --screenshot");
    // A pane to open can come from --pane or from exactly one bundle operand; `run` picks that
    // lone operand when --pane is absent.
    if ((options.dump_views || options.screenshot) && !options.pane && options.extra_bundles.size() != 1)
        return parser.usage_error("--dump-views and --screenshot need the pane to open (--pane NAME)");
    if (options.screenshot && !ui::desktop_windows_built())
        return parser.usage_error("--screenshot needs real windows, and this build has none");
    return options;
}

// The first tab view in a view tree, or null.
ui::TabView* find_tab_view(ui::View& view) {
    // Searches depth first, and the view itself is checked before its subviews, so the outermost
    // tab view wins.
    if (auto* tabs = dynamic_cast<ui::TabView*>(&view))
        return tabs;
    for (const ui::ViewPointer& subview : view.subviews())
        if (ui::TabView* found = find_tab_view(*subview))
            return found;
    return nullptr;
}

// The window a person works in now: the sheet in front, else the window itself.
ui::Window& front_window(ui::Window& window) {
    // Follows a chain of sheets to the last one, since a sheet can carry its own sheet.
    ui::Window* front = &window;
    while (front->attached_sheet() != nullptr)
        front = front->attached_sheet();
    return *front;
}

// One --click step in `content`: a pop-up NAME=ITEM chooses its item whose title or action is ITEM; any
// other view NAME is clicked.
base::Status click(ui::View* content, const std::string& step) {
    // Only the first '=' splits the step, so ITEM may itself contain '='. Without one, `name` is
    // the whole step and a plain click follows.
    const std::size_t equals = step.find('=');
    const std::string name = step.substr(0, equals);
    ui::View* view = content != nullptr ? content->find_view(name) : nullptr;
    if (view == nullptr)
        return base::Error(base::kParamErr, "no view named " + name);
    if (equals == std::string::npos)
        return ui::testing::click(*view);
    auto* popup = dynamic_cast<ui::PopUpButton*>(view);
    if (popup == nullptr)
        return base::Error(base::kParamErr, name + " is not a pop-up");
    const std::string item = step.substr(equals + 1);
    // Opens the menu before its items are read, as a person opens it before choosing.
    popup->user_will_open();
    // The first item whose title or action name matches is chosen.
    for (std::size_t i = 0; i < popup->item_count(); ++i) {
        const ui::MenuItem* entry = popup->item_at(static_cast<int64_t>(i));
        if (entry->title() == item || entry->action().name == item)
            return popup->user_chose(static_cast<int64_t>(i));
    }
    return base::Error(base::kParamErr, "the pop-up " + name + " has no item " + item);
}

// Does what --tab and --click ask, in order, as a person would; stops at the first that cannot be done.
bool perform_gestures(const std::vector<Gesture>& gestures, ui::Window& window, runloop::RunLoop& loop) {
    // Pending run-loop work is run after each gesture, so the next gesture sees what the previous
    // one caused.
    for (const Gesture& gesture : gestures) {
        base::Status done;
        // Looked up again for every gesture, because a click may have brought a sheet to the
        // front.
        ui::View* content = front_window(window).content_view().get();
        if (gesture.kind == Gesture::Kind::ChooseTab) {
            ui::TabView* tabs = content != nullptr ? find_tab_view(*content) : nullptr;
            done = tabs != nullptr ? ui::testing::choose_tab(*tabs, gesture.name)
                                   : base::Status(base::Error(base::kParamErr, "the pane has no tabs"));
        } else {
            done = click(content, gesture.name);
        }
        if (!done.ok()) {
            std::fprintf(stderr, "%s: %s \"%s\": %s\n", kProgram,
                         gesture.kind == Gesture::Kind::ChooseTab ? "--tab" : "--click", gesture.name.c_str(),
                         done.error().context().c_str());
            return false;
        }
        (void)loop.run_pending();
    }
    return true;
}

// The PNG of a sheet beside the window's: "<stem>-sheet.png".
fs::path sheet_png(const fs::path& window_png) {
    // For example, "out/pane.png" gives "out/pane-sheet.png".
    return window_png.parent_path() / (window_png.stem().string() + "-sheet.png");
}

int run(const Options& options) {
    // The installed bundles are searched along with the bundles given on the command line.
    const std::vector<fs::path> bundles =
        settings::find_pane_bundles(base::paths::install_dir(), options.extra_bundles);
    if (options.list) {
        for (const fs::path& bundle : bundles)
            std::printf("%s\t%s\n", settings::pane_name(bundle).c_str(), bundle.c_str());
        return 0;
    }
    std::optional<fs::path> chosen;
    if (options.pane) {
        // The loop does not stop at the first match, so when two bundles share a name the last one
        // listed is chosen.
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

    // The screenshot option is passed in only when a screenshot is asked for.
    const auto choice = ui::choose_program_backend(
        options.screenshot ? std::optional<std::string_view>("--screenshot") : std::nullopt);

    // Without the single-instance lock the program ends with status 1 before it starts any
    // service.
    const auto lock = base::hold_single_instance(kProgram, kProgram);
    if (!lock)
        return 1;

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ae::ProcessIdentity identity;
    // The host registers for Apple events under this signature and name; if that fails the program
    // ends with status 1 and shows the error's text and code.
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
    // Answers are queued in the order given, each one choosing OK with a single path.
    for (const std::string& path : options.open_panel_answers)
        open_panels.queue_answer({ui::kOKButton, {path}});
    ui::Application application(loop, metrics, open_panels);
    // The frame is only a starting size; a pane with a main view resizes the window to fit that
    // view.
    auto window = std::make_shared<ui::Window>(application, ui::Rect{100, 100, 595, 448}, "Corvane Settings");
    window->order_front();
    application.set_main_window(window.get());
    application.set_key_window(window.get());

    // The host borrows every service listed here. Because it is declared after all of them, it is
    // destroyed before any of them.
    settings::PaneHostServices services;
    services.loop = &loop;
    services.transport = transport->get();
    services.driver_services = driver_services.get();
    services.launcher = &launcher;
    services.preferences = &preferences;
    services.notifications = &notifications;
    services.application = &application;
    settings::SettingsHost host(services);

    // Set by both the quit Apple event and the signals. `loop.stop` only ends the current run, and
    // the flag is what ends the wait loop below.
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
    // A failed signal watch only produces a warning; the host keeps running and can still be quit
    // by the Apple event.
    if (!signals)
        std::fprintf(stderr, "%s: cannot watch SIGTERM and SIGINT (%d)\n", kProgram, signals.code());

    if (chosen) {
        // If selecting the chosen pane fails, the program prints the error's text and ends with
        // status 1.
        if (auto selected = host.select(*chosen); !selected.ok()) {
            std::fprintf(stderr, "%s: %s\n", kProgram, selected.error().context().c_str());
            return 1;
        }
    } else {
        // With no pane chosen, the names are printed and the host keeps running until it is asked
        // to quit.
        std::printf("Panes:\n");
        for (const fs::path& bundle : bundles)
            std::printf("  %s\n", settings::pane_name(bundle).c_str());
        std::fflush(stdout);
    }

    // On a desktop the host's window is real.
    std::unique_ptr<ui::DesktopWindows> desktop;
    // --dump-views needs only the view tree, so it starts no real windows.
    if (!options.dump_views)
        desktop = ui::start_program_windows(application, choice, kProgram);
    // The pane's view in the host's window.
    if (host.pane() != nullptr && host.pane()->main_view()) {
        // The window takes the pane's view's size before showing the view.
        window->set_content_size(host.pane()->main_view()->frame().size());
        window->set_content_view(host.pane()->main_view());
    }
    // The pane is terminated even when a gesture fails, then the program ends with status 1.
    if (!perform_gestures(options.gestures, *window, loop)) {
        host.terminate();
        return 1;
    }
    if (options.screenshot) {
        // Without desktop windows there is nothing to draw, so the program ends with status 1.
        if (!desktop)
            return 1;
        // Syncs the windows and runs pending work so that the drawing matches the state after the
        // gestures; the image is then written at scale 1.0.
        desktop->sync();
        loop.run_pending();
        base::Status written = desktop->write_png(*window, *options.screenshot, 1.0);
        // Only the first attached sheet is drawn, and only after the window's PNG was written.
        if (ui::Window* sheet = window->attached_sheet(); sheet != nullptr && written.ok()) {
            written = desktop->write_png(*sheet, sheet_png(*options.screenshot), 1.0);
            if (written.ok())
                std::printf("%s: the sheet in front: %s\n", kProgram, sheet_png(*options.screenshot).c_str());
        }
        if (!written.ok())
            std::fprintf(stderr, "%s: %s\n", kProgram, written.error().context().c_str());
        host.terminate();
        return written.ok() ? 0 : 1;
    }
    if (options.dump_views) {
        if (host.pane() != nullptr && host.pane()->main_view())
            std::fputs(ui::testing::dump_view_tree(*host.pane()->main_view()).c_str(), stdout);
        // Every sheet in the chain is dumped, each after a line giving its class name.
        for (ui::Window* sheet = window->attached_sheet(); sheet != nullptr;
             sheet = sheet->attached_sheet()) {
            std::printf("== sheet %s\n", std::string(sheet->class_name()).c_str());
            if (sheet->content_view())
                std::fputs(ui::testing::dump_view_tree(*sheet->content_view()).c_str(), stdout);
        }
        std::fflush(stdout);
        host.terminate();
        return 0;
    }
    // `run` can return without a quit request, so the loop continues until `quitting` is set.
    while (!quitting)
        (void)loop.run();
    // Reached only after SIGTERM, SIGINT or the quit event.
    host.terminate();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    // An int means parsing has already settled the exit status, and nothing is run.
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    return run(std::get<Options>(parsed));
}
