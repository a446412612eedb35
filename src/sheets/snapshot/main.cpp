// corvane-ui-snapshot: draws a view file, or the alert sheet laid out for given texts, to a PNG file,
// so a person can look at a layout.
//
//   corvane-ui-snapshot [--qt] --layout FILE --out PNG [--images DIR] [--scale N]
//   corvane-ui-snapshot [--qt | --show] --alert FILE --message TEXT [--info TEXT] [--ok TITLE]
//                       [--cancel TITLE] [--help ANCHOR] --out PNG [--images DIR] [--scale N]
//
// Images named by the view file are read from DIR/<name>.png when given; others show as labelled boxes.
// --qt draws through the desktop backend (Qt Widgets, offscreen unless QT_QPA_PLATFORM names a platform)
// instead of cairo, so both renderings can be compared. --show puts the alert on the desktop as a real
// window, waits for a button and prints the answer (1 OK, 0 Cancel), then writes the PNG as --qt does.
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop_windows.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/snapshot/png_snapshot.h"
#include "sheets/alert_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace corvane;

constexpr const char* kProgram = "corvane-ui-snapshot";

int usage() {
    std::fprintf(
        stderr,
        "usage: %s [--qt] --layout FILE --out PNG [--images DIR] [--scale N]\n"
        "       %s [--qt | --show] --alert FILE --message TEXT [--info TEXT] [--ok TITLE] [--cancel TITLE]\n"
        "                       [--help ANCHOR] --out PNG [--images DIR] [--scale N]\n",
        kProgram, kProgram);
    return 2;
}

int fail(const base::Error& error) {
    std::fprintf(stderr, "%s: %s (%d)\n", kProgram, error.context().c_str(), error.code());
    return 1;
}

// A host for drawing only: no help book, keys stand for themselves.
class SnapshotHost final : public sheets::SheetHost {
public:
    explicit SnapshotHost(ui::Application& application) : application_(application) {}
    ui::Application& application() override { return application_; }
    std::optional<ui::Font> help_button_font() override { return std::nullopt; }
    std::string localized_string(std::string_view key) override { return std::string(key); }
    void open_help_book(std::string_view, std::string_view) override {}

private:
    ui::Application& application_;
};

// The window drawn by the desktop backend; with `show`, first up as a modal dialog until a button ends it.
int draw_through_desktop(ui::Application& application, const std::shared_ptr<ui::Window>& window,
                         const std::string& out, double scale, bool show) {
    if (!show)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    auto desktop = ui::start_desktop_windows(application);
    if (!desktop)
        return fail(desktop.error());
    if (show) {
        // The alert as programs show it: a sheet on their window.
        auto parent = std::make_shared<ui::Window>(
            application, ui::Rect{200, 200, window->frame().width + 40, window->frame().height + 60},
            "Corvane");
        parent->order_front();
        application.set_main_window(parent.get());
        std::optional<int32_t> answer;
        static_cast<sheets::ComCorvaneTDSheet&>(*window).start_sheet_and_respond(
            sheets::SheetCompletion([&answer](int32_t value, sheets::SheetObject) { answer = value; }));
        application.run_loop().run_until([&] { return answer.has_value() || !parent->is_visible(); });
        if (answer)
            std::printf("answer: %d\n", *answer);
        else
            std::printf("answer: none (the window was closed)\n");
    }
    window->order_front();
    (*desktop)->sync();
    application.run_loop().run_pending();
    if (auto written = (*desktop)->write_png(*window, out, scale); !written.ok())
        return fail(written.error());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The two flags without a value; the rest come in pairs.
    std::vector<char*> arguments{argv[0]};
    bool through_qt = false;
    bool show = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--qt" && !through_qt) || (argument == "--show" && !show))
            (argument == "--qt" ? through_qt : show) = true;
        else
            arguments.push_back(argv[i]);
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    std::map<std::string, std::string> options;
    static const char* const known[] = {"--layout", "--alert", "--message", "--info",   "--ok",
                                        "--cancel", "--help",  "--out",     "--images", "--scale"};
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (std::find(std::begin(known), std::end(known), name) == std::end(known) || i + 1 >= argc ||
            options.contains(name))
            return usage();
        options[name] = argv[i + 1];
    }
    if (!options.contains("--out") || options.contains("--layout") == options.contains("--alert"))
        return usage();
    if (options.contains("--alert") && !options.contains("--message"))
        return usage();
    if (show && (through_qt || !options.contains("--alert")))
        return usage();
    double scale = 2.0;
    if (options.contains("--scale")) {
        char* end = nullptr;
        scale = std::strtod(options["--scale"].c_str(), &end);
        if (*end != '\0' || !(scale > 0 && scale <= 8))
            return usage();
    }

    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    ui::ScriptedOpenPanels panels(loop);
    const auto metrics = ui::snapshot::make_cairo_text_metrics();
    ui::Application application(loop, *metrics, panels);

    ui::LayoutOptions layout_options;
    if (options.contains("--images")) {
        const std::filesystem::path folder = options["--images"];
        layout_options.images = [folder](std::string_view name) -> ui::ImagePointer {
            const auto file = folder / (std::string(name) + ".png");
            auto size = ui::read_png_size(file);
            if (!size.ok())
                return std::make_shared<ui::Image>(std::string(name), ui::Size{});
            return std::make_shared<ui::Image>(std::string(name), *size, file);
        };
    }

    const std::string source = options.contains("--layout") ? options["--layout"] : options["--alert"];
    auto layout = ui::read_layout_file(source, layout_options);
    if (!layout.ok())
        return fail(layout.error());

    std::shared_ptr<ui::Window> window;
    SnapshotHost host(application);
    if (options.contains("--layout")) {
        window = std::make_shared<ui::Window>(application, ui::Rect{});
        layout->install_in(*window);
    } else {
        auto alert = sheets::ComCorvaneTDAlertSheet::create(host, std::move(layout).value());
        if (!alert.ok())
            return fail(alert.error());
        auto optional_text = [&](const char* name) -> std::optional<std::string> {
            return options.contains(name) ? std::optional<std::string>(options[name]) : std::nullopt;
        };
        (*alert)->set_alert_text(options["--message"], options["--info"], optional_text("--ok"),
                                 optional_text("--cancel"), optional_text("--help"));
        window = *alert;
    }
    if (through_qt || show)
        return draw_through_desktop(application, window, options["--out"], scale, show);
    if (auto written = ui::snapshot::write_png(*window, options["--out"], scale); !written.ok())
        return fail(written.error());
    return 0;
}
