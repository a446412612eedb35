// corvane-ui-snapshot: draws a view file, or the alert sheet laid out for given texts, to a PNG file,
// so a person can look at a layout.
//
//   corvane-ui-snapshot [--qt] --layout FILE --out PNG [--images DIR] [--scale N]
//   corvane-ui-snapshot [--qt | --show] --alert FILE --message TEXT [--info TEXT] [--ok TITLE]
//                       [--cancel TITLE] [--help-anchor ANCHOR] --out PNG [--images DIR] [--scale N]
//
// Images named by the view file are read from DIR/<name>.png when given; others show as labelled boxes.
// --qt draws through the desktop backend (Qt Widgets, offscreen unless QT_QPA_PLATFORM names a platform)
// instead of cairo, so both renderings can be compared. --show puts the alert on the desktop as a real
// window, waits for a button and prints the answer (1 OK, 0 Cancel), then writes the PNG as --qt does.
#include "platform/base/command_line.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/desktop_windows.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/snapshot/png_snapshot.h"
#include "sheets/alert_sheet.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace corvane;

constexpr const char* kProgram = "corvane-ui-snapshot";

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
    std::map<std::string, std::string> options;
    base::OptionParser parser(
        kProgram, "[--qt] --layout FILE --out PNG [--images DIR] [--scale N]\n"
                  "[--qt | --show] --alert FILE --message TEXT [--info TEXT] [--ok TITLE]\n"
                  "    [--cancel TITLE] [--help-anchor ANCHOR] --out PNG [--images DIR] [--scale N]");
    parser.describe("Draws a view file, or the alert sheet laid out for given texts, to a PNG file. Images\n"
                    "named by the view file are read from DIR/<name>.png; others show as labelled boxes.");
    auto keep = [&options](const char* name) {
        return [&options, name](const std::string& value) -> std::optional<std::string> {
            options[name] = value;
            return std::nullopt;
        };
    };
    bool through_qt = false;
    bool show = false;
    parser.flag("--qt", "draw through the desktop backend (Qt, offscreen without a display)", through_qt);
    parser.flag("--show", "show the alert as a real window, print the answer, then draw it", show);
    parser.value("--layout", "FILE", "the view file to draw", keep("--layout"));
    parser.value("--alert", "FILE", "the alert sheet's view file, laid out for the texts below",
                 keep("--alert"));
    parser.value("--message", "TEXT", "the alert's message", keep("--message"));
    parser.value("--info", "TEXT", "the alert's informative text", keep("--info"));
    parser.value("--ok", "TITLE", "the alert's default button", keep("--ok"));
    parser.value("--cancel", "TITLE", "the alert's cancel button", keep("--cancel"));
    parser.value("--help-anchor", "ANCHOR", "show the alert's help button", keep("--help-anchor"));
    parser.value("--out", "PNG", "the file to write", keep("--out"));
    parser.value("--images", "DIR", "where the view file's images are", keep("--images"));
    double scale = 2.0;
    parser.value("--scale", "N", "pixels per point, above 0 and at most 8 (default 2)",
                 [&scale](const std::string& value) -> std::optional<std::string> {
                     char* end = nullptr;
                     scale = std::strtod(value.c_str(), &end);
                     if (value.empty() || *end != '\0' || !(scale > 0 && scale <= 8))
                         return "--scale takes a number above 0 and at most 8";
                     return std::nullopt;
                 });
    if (const auto status = parser.parse(argc, argv))
        return *status;
    if (!options.contains("--out"))
        return parser.usage_error("no --out PNG given");
    if (options.contains("--layout") == options.contains("--alert"))
        return parser.usage_error("give one of --layout and --alert");
    if (options.contains("--alert") && !options.contains("--message"))
        return parser.usage_error("--alert needs --message");
    if (show && (through_qt || !options.contains("--alert")))
        return parser.usage_error("--show takes an --alert and no --qt");
    if (options.contains("--layout")) {
        for (const char* name : {"--message", "--info", "--ok", "--cancel", "--help-anchor"}) {
            if (options.contains(name))
                return parser.usage_error(std::string(name) + " is for --alert");
        }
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
                                 optional_text("--cancel"), optional_text("--help-anchor"));
        window = *alert;
    }
    if (through_qt || show)
        return draw_through_desktop(application, window, options["--out"], scale, show);
    if (auto written = ui::snapshot::write_png(*window, options["--out"], scale); !written.ok())
        return fail(written.error());
    return 0;
}
