// corvane-live-update: Corvane Live Update, the updater's window program.
//
//   corvane-live-update [--unattended] [--screenshots DIR]
//
// It finds its bundle from its own executable (CLUProp.plist, its texts and view files are there), its
// helpers in the bin folder of the tree it is installed in, and its context in the preferences. Real
// windows come up when a display is reachable (the first line of standard error says which backend
// serves); without one the session runs on the headless model, where nobody can click, so it needs
// --unattended, which answers for the person (it checks when asked, installs every listed update and answers
// each alert with its default button, the restart prompt too). The restart goes to logind on a desktop and is
// only recorded in headless runs.
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "platform/base/command_line.h"
#include "platform/base/instance_lock.h"
#include "platform/base/paths.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/power/system_power.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/backend_choice.h"
#include "platform/ui/desktop_windows.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_metrics.h"
#include "updater/live_update/clu_main_window.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace corvane;
using namespace std::chrono_literals;

constexpr const char* kProgram = "corvane-live-update";

// The person's part in an unattended run, looked at on every tick: OK on any alert, Install once the
// list is complete, Cancel when the list is still there after Install (the rights were refused).
class UnattendedUser {
public:
    UnattendedUser(updater::CLUMainWindow& window, ui::DesktopWindows* desktop,
                   std::optional<std::filesystem::path> screenshots)
        : window_(window), desktop_(desktop), screenshots_(std::move(screenshots)) {}

    void tick() {
        if (window_.exited())
            return;
        auto& alert = *window_.alert_sheet();
        if (alert.sheet_is_visible()) {
            std::fprintf(stderr, "%s: unattended: \"%s\" answered with \"%s\"\n", kProgram,
                         alert.alert_message().string_value().c_str(), alert.ok_button().title().c_str());
            alert.on_ok();
            return;
        }
        if (window_.attached_sheet() != nullptr || window_.clustate() != updater::CluState::ListShown)
            return;
        if (installed_) {
            // Still the list after Install: administrator rights were refused. Nobody can answer again.
            std::fprintf(stderr, "%s: unattended: administrator rights were refused; quitting\n", kProgram);
            window_.cancel_button().perform_click();
            return;
        }
        // A size that never comes (its query failed) does not keep the list from being installed.
        if (window_.getting_update_sizes() && ++waited_for_sizes_ < kSizeTicks)
            return;
        if (window_.install_button().is_enabled()) {
            installed_ = true;
            screenshot("list.png");
            std::fprintf(stderr, "%s: unattended: installing %zu update(s)\n", kProgram,
                         window_.available_updates().size());
            window_.install_button().perform_click();
        }
    }

    void screenshot(const char* name) {
        if (desktop_ && screenshots_)
            ui::write_program_screenshot(*desktop_, window_, *screenshots_ / name, 2.0, kProgram);
    }

private:
    updater::CLUMainWindow& window_;
    ui::DesktopWindows* desktop_;
    std::optional<std::filesystem::path> screenshots_;
    bool installed_ = false;
    int waited_for_sizes_ = 0;
    static constexpr int kSizeTicks = 100;
};

} // namespace

int main(int argc, char** argv) {
    bool unattended = false;
    std::optional<std::string> screenshots;
    base::OptionParser parser(kProgram, "[--unattended] [--screenshots DIR]");
    parser.describe("Looks for updates to the Corvane software on the update server named in its bundle,\n"
                    "lists those that apply, and installs the chosen ones.");
    parser.flag("--unattended", "answer for the person: check, install every listed update, OK each alert",
                unattended);
    parser.value("--screenshots", "DIR",
                 "with --unattended, write the window as list.png and finished.png\n"
                 "(through Qt, offscreen when there is no display)",
                 screenshots);
    if (const auto status = parser.parse(argc, argv))
        return *status;
    if (screenshots && !unattended)
        return parser.usage_error("--screenshots needs --unattended");

    const auto choice = ui::choose_program_backend(
        screenshots ? std::optional<std::string_view>("--screenshots") : std::nullopt);
    if (choice.backend == ui::UiBackend::Headless && !unattended)
        return parser.usage_error("no display, so nobody could answer the window; give --unattended to let "
                                  "the updater answer for you");

    auto bundle = cf::Bundle::main_bundle();
    if (!bundle.ok()) {
        std::fprintf(stderr, "%s: cannot find my application bundle: %s\n", kProgram,
                     bundle.error().context().c_str());
        return 1;
    }
    const auto lock = base::hold_single_instance(kProgram, kProgram);
    if (!lock)
        return 1;

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels(loop);
    ui::Application application(loop, metrics, panels);
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    cvg::StderrConsoleLog console;
    cvg::Diagnostics diagnostics(console, &preferences, "Corvane Live Update",
                                 bundle->identifier().value_or("com.corvane.liveupdate"));

    std::unique_ptr<ui::DesktopWindows> desktop = ui::start_program_windows(application, choice, kProgram);
    std::unique_ptr<power::SystemPower> power = power::choose_system_power(desktop && !screenshots, kProgram);

    const auto tools = updater::ToolPaths::in(base::paths::install_prefix() / CORVANE_BINDIR_NAME);

    std::optional<UnattendedUser> user;
    bool finished = false;
    updater::LiveUpdateServices services{diagnostics, preferences, *bundle, tools, *power, [&] {
                                             finished = true;
                                             if (user)
                                                 user->screenshot("finished.png");
                                             loop.stop();
                                         }};
    auto window = updater::CLUMainWindow::create(application, std::move(services));
    if (!window.ok()) {
        std::fprintf(stderr, "%s: cannot load my window: %s (%d)\n", kProgram,
                     window.error().context().c_str(), static_cast<int>(window.error().code()));
        return 1;
    }
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&](int) { (*window)->force_exit(); });
    runloop::Timer ticks;
    if (unattended) {
        user.emplace(**window, desktop.get(),
                     screenshots ? std::optional<std::filesystem::path>(*screenshots) : std::nullopt);
        if (auto timer = loop.add_timer(50ms, 50ms, [&] { user->tick(); }); timer.ok())
            ticks = std::move(*timer);
    }
    if (!finished)
        loop.run();
    ticks.invalidate();
    return 0;
}
