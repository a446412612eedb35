// Helpers for tests of the view model and of what is built on it: an application on a manual clock with
// fixed text metrics and scripted open panels, a main window on screen, and a terse way to write view
// files as property-list XML.
#pragma once

#include "platform/cf/plist_io.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/layout_loader.h"
#include "platform/ui/scripted_open_panels.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace corvane::test {

struct UiFixture {
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    ui::FixedTextMetrics metrics;
    ui::ScriptedOpenPanels panels{loop};
    ui::Application application{loop, metrics, panels};

    // A window on screen; the first one made becomes the main and key window.
    std::shared_ptr<ui::Window> make_window(ui::Size size = {480, 360}, std::string title = "Main") {
        auto window = std::make_shared<ui::Window>(application, ui::Rect{100, 100, size.width, size.height},
                                                   std::move(title));
        window->order_front();
        if (!application.main_window()) {
            application.set_main_window(window.get());
            application.set_key_window(window.get());
        }
        return window;
    }
};

// Property-list XML pieces.
namespace plist {

inline std::string str(const std::string& text) {
    return "<string>" + text + "</string>";
}
inline std::string integer(int64_t value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}
inline std::string real(double value) {
    return "<real>" + std::to_string(value) + "</real>";
}
inline std::string boolean(bool value) {
    return value ? "<true/>" : "<false/>";
}
inline std::string entry(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key>" + value;
}
inline std::string dict(const std::string& entries) {
    return "<dict>" + entries + "</dict>";
}
inline std::string array(std::initializer_list<std::string> items) {
    std::string body;
    for (const auto& item : items)
        body += item;
    return "<array>" + body + "</array>";
}
inline std::string frame(double x, double y, double width, double height) {
    return entry("Frame", array({real(x), real(y), real(width), real(height)}));
}
// A view dictionary: class, name, frame and further entries.
inline std::string view(const std::string& class_name, const std::string& name, double x, double y,
                        double width, double height, const std::string& entries = {}) {
    return dict(entry("Class", str(class_name)) + (name.empty() ? "" : entry("Name", str(name))) +
                frame(x, y, width, height) + entries);
}
inline std::string subviews(std::initializer_list<std::string> views) {
    return entry("Subviews", array(views));
}
// A whole view file around a content view.
inline std::string layout_file(const std::string& content, const std::string& entries = {}) {
    return dict(entry("LayoutVersion", integer(1)) + entries + entry("Content", content));
}

inline cf::Value parse(const std::string& body) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
    auto value =
        cf::parse_property_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "test");
    EXPECT_TRUE(value.ok()) << value.error().context();
    return value.ok() ? *value : cf::Value();
}

} // namespace plist

// Parses a view file given as XML; fails the test when it does not load.
inline ui::Layout load_layout_xml(const std::string& body, const ui::LayoutOptions& options = {}) {
    auto layout = ui::parse_layout(plist::parse(body), "test.layout", options);
    EXPECT_TRUE(layout.ok()) << layout.error().context();
    return layout.ok() ? std::move(layout).value() : ui::Layout();
}

} // namespace corvane::test
