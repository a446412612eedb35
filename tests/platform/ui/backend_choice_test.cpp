// Which window backend a program takes, and the agents' desktop plug-in: a headless agent never maps a
// Qt library; one with a reachable display loads the plug-in, and Qt with it. This binary never links Qt,
// so /proc/self/maps tells what the choice loaded.
#include "platform/runloop/run_loop.h"
#include "platform/ui/backend_choice.h"
#include "platform/ui/desktop_presenters.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace corvane::ui {
namespace {

namespace fs = std::filesystem;
using corvane::test::ScopedEnv;

bool maps_qt() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libQt6") != std::string::npos)
            return true;
    return false;
}

TEST(UiBackendChoice, DisplayAndSettingDecide) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* corvane_ui;
        bool built;
        UiBackend backend;
        const char* description;
    };
    const Case cases[] = {
        {":0", nullptr, nullptr, true, UiBackend::Desktop, "ui: desktop (Qt windows on DISPLAY :0)"},
        {nullptr, "wayland-0", "", true, UiBackend::Desktop,
         "ui: desktop (Qt windows on WAYLAND_DISPLAY wayland-0)"},
        {":0", "wayland-0", "desktop", true, UiBackend::Desktop,
         "ui: desktop (Qt windows on WAYLAND_DISPLAY wayland-0)"},
        {":0", nullptr, "headless", true, UiBackend::Headless, "ui: headless (CORVANE_UI=headless)"},
        {"", "", nullptr, true, UiBackend::Headless,
         "ui: headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {":0", nullptr, nullptr, false, UiBackend::Headless, "ui: headless (this build has no Qt 6 windows)"},
    };
    for (const Case& c : cases) {
        const UiBackendChoice choice = choose_ui_backend(c.display, c.wayland, c.corvane_ui, c.built);
        EXPECT_EQ(choice.backend, c.backend) << c.description;
        EXPECT_EQ(choice.description, c.description);
    }
}

// An application bundle whose resources hold the desktop plug-in, as the agents ship.
fs::path agent_bundle(const fs::path& folder) {
    const fs::path app = folder / "Agent.app";
    fs::create_directories(app / "Contents" / "Resources");
    if (!std::string(CORVANE_DESKTOP_BUNDLE).empty())
        fs::create_directory_symlink(CORVANE_DESKTOP_BUNDLE,
                                     app / "Contents" / "Resources" / "CorvaneDesktop.bundle");
    return app;
}

// Declared first: run in one process, it must see the process before the plug-in test maps Qt.
TEST(DesktopPresenters, AHeadlessAgentNeverMapsQt) {
    corvane::test::TempDir folder;
    auto bundle = cf::Bundle::create(agent_bundle(folder.path()));
    ASSERT_TRUE(bundle.ok());
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    struct Case {
        std::optional<std::string> display;
        std::optional<std::string> corvane_ui;
        const char* description;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "ui: headless (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {":0", "headless", "ui: headless (CORVANE_UI=headless)"},
    };
    for (const Case& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        ScopedEnv setting("CORVANE_UI", c.corvane_ui);
        const DesktopPresentersChoice choice = choose_desktop_presenters(loop, &*bundle);
        EXPECT_EQ(choice.presenters, nullptr);
        EXPECT_EQ(choice.description, c.description);
    }
    EXPECT_FALSE(maps_qt());
    EXPECT_EQ(loop.wait_host(), nullptr);
}

TEST(DesktopPresenters, AReachableDisplayLoadsThePluginAndQtWithIt) {
    if (std::string(CORVANE_DESKTOP_BUNDLE).empty())
        GTEST_SKIP() << "this build has no Qt 6";
    corvane::test::TempDir folder;
    auto bundle = cf::Bundle::create(agent_bundle(folder.path()));
    ASSERT_TRUE(bundle.ok());
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", "corvane-test");
    ScopedEnv setting("CORVANE_UI", std::nullopt);
    DesktopPresentersChoice choice = choose_desktop_presenters(loop, &*bundle);
    ASSERT_NE(choice.presenters, nullptr) << choice.description;
    EXPECT_EQ(choice.description, "ui: desktop (Qt windows on WAYLAND_DISPLAY corvane-test), agent "
                                  "presenters from CorvaneDesktop.bundle");
    EXPECT_TRUE(maps_qt());
    EXPECT_NE(loop.wait_host(), nullptr) << "Qt waits with the agent's loop";
    choice.presenters.reset();
    EXPECT_EQ(loop.wait_host(), nullptr);
}

TEST(DesktopPresenters, AMissingPluginLeavesTheAgentHeadlessAndSaysWhy) {
    corvane::test::TempDir folder;
    fs::create_directories(folder / "Bare.app" / "Contents" / "Resources");
    auto bundle = cf::Bundle::create(folder / "Bare.app");
    ASSERT_TRUE(bundle.ok());
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv setting("CORVANE_UI", std::nullopt);
    const DesktopPresentersChoice choice = choose_desktop_presenters(loop, &*bundle);
    EXPECT_EQ(choice.presenters, nullptr);
    EXPECT_TRUE(choice.description.starts_with("ui: headless (")) << choice.description;
    EXPECT_NE(choice.description.find("CorvaneDesktop"), std::string::npos) << choice.description;
}

} // namespace
} // namespace corvane::ui
