// Which window backend a program takes, and the agents' desktop plug-in: a headless agent never maps a
// Qt library; one with a reachable display loads the plug-in, and Qt with it. This binary never links Qt,
// so /proc/self/maps tells what the choice loaded.
#include "platform/base/unique_fd.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/backend_choice.h"
#include "platform/ui/desktop_presenters.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace corvane::ui {
namespace {

namespace fs = std::filesystem;
using corvane::test::ScopedEnv;

// Scans the process's mappings for any Qt 6 library. Once Qt is mapped it stays mapped for the
// rest of the process, which is why the headless test must run first.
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
    // When both displays are set, WAYLAND_DISPLAY is the one named. An empty string counts as
    // unset, both for the displays and for CORVANE_UI. CORVANE_UI=headless wins even with a
    // display. A build without Qt windows is always headless.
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

// A stream socket listening at `path` (in the abstract namespace when `abstract`).
base::UniqueFd listening(const std::string& path, bool abstract) {
    base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // For the abstract namespace, sun_path[0] stays zero from the zero-initialised address and the
    // name starts at byte 1.
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The length counts only the bytes used, because an abstract name has no terminating zero and
    // the length alone marks where it ends.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    EXPECT_EQ(bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length), 0) << path;
    EXPECT_EQ(listen(fd.get(), 4), 0);
    return fd;
}

// Qt ends a process whose display does not answer, so such a display counts as none.
TEST(UiBackendChoice, ADisplayNothingAnswersOnCountsAsNone) {
    corvane::test::TempDir runtime;
    const std::string runtime_dir = runtime.path().string();
    // Only the abstract-namespace socket exists for display 4711, and ":4711" is still expected to
    // answer.
    const auto x_server = listening("/tmp/.X11-unix/X4711", true);
    const auto wayland_server = listening(runtime_dir + "/wayland-test", false);
    struct Case {
        const char* display;
        const char* wayland;
        bool answers;
    };
    const std::string absolute = runtime_dir + "/wayland-test";
    // ":4711" and "unix:4711.0" reach the X socket. ":4712" has no listener. ":", "4711" and
    // ":4711x" are rejected. A Wayland name is looked up under the runtime folder unless it is
    // absolute. When WAYLAND_DISPLAY is set, a silent Wayland socket counts as no display even
    // though DISPLAY answers.
    const Case cases[] = {
        {":4711", nullptr, true},        {"unix:4711.0", nullptr, true},   {":4712", nullptr, false},
        {":", nullptr, false},           {"4711", nullptr, false},         {":4711x", nullptr, false},
        {nullptr, "wayland-test", true}, {":4711", "wayland-none", false}, {nullptr, absolute.c_str(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(display_answers(c.display, c.wayland, runtime_dir.c_str()), c.answers)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");

    ScopedEnv display("DISPLAY", ":4712");
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv setting("CORVANE_UI", std::nullopt);
    {
        ScopedEnv platform("QT_QPA_PLATFORM", std::nullopt);
        // Without QT_QPA_PLATFORM, the silent DISPLAY is reported as the reason for headless.
        EXPECT_EQ(choose_ui_backend_from_environment(true).description,
                  "ui: headless (nothing answers on DISPLAY :4712)");
    }
    // With the offscreen platform, the display server is not contacted, so the silent display no
    // longer forces headless.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    EXPECT_EQ(choose_ui_backend_from_environment(true).backend, UiBackend::Desktop)
        << "offscreen needs no display server";
}

// An application bundle whose resources hold the desktop plug-in, as the agents ship.
fs::path agent_bundle(const fs::path& folder) {
    const fs::path app = folder / "Agent.app";
    fs::create_directories(app / "Contents" / "Resources");
    // Links the built desktop bundle into the agent's resources only when the build produced one.
    // Otherwise the resources folder stays empty.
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
    // Each case unsets WAYLAND_DISPLAY and leads to headless, before any plug-in is opened.
    for (const Case& c : cases) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        ScopedEnv setting("CORVANE_UI", c.corvane_ui);
        const DesktopPresentersChoice choice = choose_desktop_presenters(loop, &*bundle);
        EXPECT_EQ(choice.presenters, nullptr);
        EXPECT_EQ(choice.description, c.description);
    }
    // Neither choice mapped Qt, and the loop has no wait host installed.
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
    // Offscreen lets the plug-in start Qt although nothing listens on the named Wayland display.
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
    // Releasing the presenters also removes the wait host they installed on the loop.
    choice.presenters.reset();
    EXPECT_EQ(loop.wait_host(), nullptr);
}

TEST(DesktopPresenters, AMissingPluginLeavesTheAgentHeadlessAndSaysWhy) {
    corvane::test::TempDir folder;
    // An agent with empty resources. With a display and offscreen Qt, the choice falls back to
    // headless, and the reason it gives names the missing CorvaneDesktop bundle.
    fs::create_directories(folder / "Bare.app" / "Contents" / "Resources");
    auto bundle = cf::Bundle::create(folder / "Bare.app");
    ASSERT_TRUE(bundle.ok());
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ScopedEnv display("DISPLAY", ":0");
    ScopedEnv setting("CORVANE_UI", std::nullopt);
    const DesktopPresentersChoice choice = choose_desktop_presenters(loop, &*bundle);
    EXPECT_EQ(choice.presenters, nullptr);
    EXPECT_TRUE(choice.description.starts_with("ui: headless (")) << choice.description;
    EXPECT_NE(choice.description.find("CorvaneDesktop"), std::string::npos) << choice.description;
}

} // namespace
} // namespace corvane::ui
