// corvane-installer: Corvane Installer, which installs (or uninstalls) the package it carries in its own
// application bundle.
//
//   corvane-installer [--unattended] [--screenshots DIR]
//
// The package is the bundle the program runs from: its information file "CVGInstaller.plist", its
// "Installer Items", its readme and license and its texts. Destinations are placed under CORVANE_ROOT
// when it is set (tests, the demo), under "/" otherwise. Real windows come up when a display is
// reachable (the first line of standard error says which backend serves); without one the window runs
// on the headless model, where nobody can click, so it needs --unattended, which answers for the person:
// Continue on every page, Agree in the license sheet, and Quit (or Restart, which headless runs only
// record) once the Finished page's buttons are enabled. It prints each page it went through.
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "installer/app/ci_main_window.h"
#include "installer/app/updater_watch.h"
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
#include "platform/workspace/xdg_open_launcher.h"
#include "updater/start/start_live_update.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace corvane;
using namespace std::chrono_literals;

// Program name that prefixes every line written to standard error here; it is also handed to the
// option parser, the single-instance lock, the window and power starters and the screenshot
// writer.
constexpr const char* kProgram = "corvane-installer";

// The person's part in an unattended run, looked at on every tick.
class UnattendedUser {
public:
    // `desktop` is null when no real windows were started, and `screenshots` is empty when none
    // were asked for; either one turns every screenshot call into nothing.
    UnattendedUser(installer::CIMainWindow& window, ui::DesktopWindows* desktop,
                   std::optional<std::filesystem::path> screenshots)
        : window_(window), desktop_(desktop), screenshots_(std::move(screenshots)) {}

    // Called every 50 ms by the timer in `main`. Each tick does at most one thing: it answers a
    // visible sheet, or it clicks the current page's button once that button is enabled. The
    // effect of a click is seen on a later tick.
    void tick() {
        // Once the window is terminated (by SIGTERM or SIGINT), nothing more is answered or
        // clicked.
        if (window_.terminated())
            return;
        // The page is photographed before any click can move the window on.
        note_page();
        auto& alert = *window_.alert_sheet();
        // A visible sheet comes before the page's button. Its OK title is logged, `on_ok` gives
        // the answer, and the tick ends there.
        if (alert.sheet_is_visible()) {
            screenshot("license-sheet.png", alert);
            std::fprintf(stderr, "%s: unattended: \"%s\" answered with \"%s\"\n", kProgram,
                         alert.alert_message().string_value().c_str(), alert.ok_button().title().c_str());
            alert.on_ok();
            return;
        }
        installer::CIContentView* page = window_.current_view();
        if (page == nullptr)
            return;
        ui::Button* button = nullptr;
        // Only the readme, license, welcome and finished pages give a button. On the installing
        // page `button` stays null, so ticks only wait until the install moves on.
        if (page == &window_.readme_view())
            button = window_.readme_view().ok_button.get();
        else if (page == &window_.license_view())
            button = window_.license_view().ok_button.get();
        else if (page == &window_.welcome_view())
            button = window_.welcome_view().ok_button.get();
        else if (page == &window_.finished_view())
            button = window_.finished_view().ok_button.get();
        // A button that is still disabled is not clicked. It is tried again on the next tick,
        // which is how the Finished page is waited out.
        if (button == nullptr || !button->is_enabled())
            return;
        std::fprintf(stderr, "%s: unattended: \"%s\" on the page \"%s\"\n", kProgram, button->title().c_str(),
                     window_.label().string_value().c_str());
        button->perform_click();
    }

    // `shown_` holds only the last page seen. A page is therefore photographed once for each
    // stretch of ticks it stays current, and a page that comes back later overwrites its file.
    void note_page() {
        installer::CIContentView* page = window_.current_view();
        if (page == nullptr || page == shown_)
            return;
        shown_ = page;
        // Any current page that is not one of the four named ones is named "finished".
        std::string name = page == &window_.readme_view()       ? "readme"
                           : page == &window_.license_view()    ? "license"
                           : page == &window_.welcome_view()    ? "welcome"
                           : page == &window_.installing_view() ? "installing"
                                                                : "finished";
        screenshot(name + ".png");
    }

    void screenshot(const std::string& name) { screenshot(name, window_); }

    // Writes `<screenshots>/<name>` only when both a desktop and a screenshot folder were given.
    void screenshot(const std::string& name, ui::Window& window) {
        if (desktop_ && screenshots_)
            ui::write_program_screenshot(*desktop_, window, *screenshots_ / name, 2.0, kProgram);
    }

private:
    installer::CIMainWindow& window_;
    ui::DesktopWindows* desktop_;
    std::optional<std::filesystem::path> screenshots_;
    // The page photographed last; null until the first page appears.
    installer::CIContentView* shown_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    bool unattended = false;
    std::optional<std::string> screenshots;
    base::OptionParser parser(kProgram, "[--unattended] [--screenshots DIR]");
    parser.describe("Installs the package this installer carries: its readme and license, its install\n"
                    "commands, and the hand-off to Corvane Live Update when the package asks for it.");
    parser.flag("--unattended", "answer for the person: Continue, Agree, then Quit or Restart", unattended);
    parser.value("--screenshots", "DIR",
                 "with --unattended, write each page as <page>.png (through Qt, offscreen when there is\n"
                 "no display)",
                 screenshots);
    // A returned status, such as the one for help or for a bad option, ends the program before
    // anything is started.
    if (const auto status = parser.parse(argc, argv))
        return *status;
    // Screenshots are taken only by the unattended user, so on its own this option could do
    // nothing.
    if (screenshots && !unattended)
        return parser.usage_error("--screenshots needs --unattended");

    // The chooser is told whether screenshots were asked for, using the option's name. Its choice
    // decides between real windows and the headless model.
    const auto choice = ui::choose_program_backend(
        screenshots ? std::optional<std::string_view>("--screenshots") : std::nullopt);
    // On the headless model no person can click, so a run that does not answer for itself could
    // never end.
    if (choice.backend == ui::UiBackend::Headless && !unattended)
        return parser.usage_error("no display, so nobody could answer the window; give --unattended to let "
                                  "the installer answer for you");

    auto bundle = cf::Bundle::main_bundle();
    if (!bundle.ok()) {
        std::fprintf(stderr, "%s: cannot find my application bundle: %s\n", kProgram,
                     bundle.error().context().c_str());
        return 1;
    }
    // When the single-instance lock cannot be had, the program exits with status 1 before any
    // window exists. The lock is held until `main` returns.
    const auto lock = base::hold_single_instance(kProgram, kProgram);
    if (!lock)
        return 1;

    runloop::RealClock clock;
    // Everything below (windows, signals, ticks, scripts) runs on this one loop.
    runloop::RunLoop loop(clock);
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels(loop);
    ui::Application application(loop, metrics, panels);
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    cvg::StderrConsoleLog console;
    cvg::Diagnostics diagnostics(console, &preferences, "Corvane Installer",
                                 bundle->identifier().value_or("com.corvane.installer"));

    std::unique_ptr<ui::DesktopWindows> desktop = ui::start_program_windows(application, choice, kProgram);
    std::unique_ptr<power::SystemPower> power = power::choose_system_power(desktop && !screenshots, kProgram);

    const auto tools = updater::ToolPaths::in(base::paths::install_prefix() / CORVANE_BINDIR_NAME);

    workspace::XdgOpenLauncher launcher;
    installer::LockUpdaterWatch watch;
    std::optional<UnattendedUser> user;
    bool finished = false;
    // The system root and the temporary folder both come from the path helpers, which place the
    // temporary folder under CORVANE_ROOT when that is set. A test root therefore keeps the
    // installer's temporaries inside it.
    installer::InstallerServices services{diagnostics,
                                          preferences,
                                          *bundle,
                                          tools,
                                          *power,
                                          launcher,
                                          watch,
                                          base::paths::system_root(),
                                          base::paths::under_root("/tmp/CorvInstallTemp"),
                                          updater::live_update_app_path(),
                                          [&] {
                                              // The finish callback. It records that the install
                                              // is done and stops the loop, so that `main` goes on
                                              // to print its report.
                                              finished = true;
                                              loop.stop();
                                          }};
    auto window = installer::CIMainWindow::create(application, std::move(services));
    if (!window.ok()) {
        std::fprintf(stderr, "%s: cannot load my window: %s (%d)\n", kProgram,
                     window.error().context().c_str(), static_cast<int>(window.error().code()));
        return 1;
    }
    // A termination signal is turned into the window's own `terminate`, not an abrupt exit, so the
    // report below is still printed.
    auto signals = loop.add_signal_watch({SIGTERM, SIGINT}, [&](int) { (*window)->terminate(); });
    runloop::Timer ticks;
    if (unattended) {
        user.emplace(**window, desktop.get(),
                     screenshots ? std::optional<std::filesystem::path>(*screenshots) : std::nullopt);
        // The first tick comes 50 ms after the loop starts, and then one every 50 ms.
        if (auto timer = loop.add_timer(50ms, 50ms, [&] { user->tick(); }); timer.ok())
            ticks = std::move(*timer);
    }
    // The finish callback may already have run while the window was being created; in that case
    // the loop is not entered.
    if (!finished)
        loop.run();
    // The timer is invalidated first so that no tick clicks anything while the report is written.
    ticks.invalidate();
    std::string pages;
    // Page names are joined with " > ", so a history of "a", "b", "c" prints as "a > b > c".
    for (const std::string& page : (*window)->page_history())
        pages += (pages.empty() ? "" : " > ") + page;
    std::fprintf(stderr, "%s: pages: %s\n", kProgram, pages.c_str());
    std::fprintf(stderr, "%s: result: %s\n", kProgram,
                 (*window)->finished_view().status_description.get()->string_value().c_str());
    // The exit status is 0 whenever the window was made, whatever the install did; the outcome is
    // on the "result" line.
    return 0;
}
