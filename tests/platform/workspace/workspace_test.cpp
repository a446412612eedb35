// Which backends the workspaces choose, and that they say so.
#include "platform/ae/fake_process_source.h"
#include "platform/workspace/workspace.h"
#include "platform/workspace/workspace_record.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::workspace {
namespace {

// The headless record lives under the private root at run/corvane, and headless_description is the
// full text a headless workspace reports. The desktop fallbacks prepend their reason to it.
class WorkspaceTest : public ::testing::Test {
protected:
    std::filesystem::path record_file() const {
        return root.path() / "run" / "corvane" / "workspace-record.log";
    }
    std::string headless_description() const {
        return "headless: recording clipboard, keys and beep in " + record_file().string() +
               "; processes from the Apple-event registry";
    }

    corvane::test::PrivateRoot root;
    runloop::ManualClock clock;
    runloop::RunLoop loop{clock};
    cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
    // The same registry is passed to every workspace maker, and tests publish processes into it.
    ae::Registry registry = *ae::Registry::open();
};

// Setting CORVANE_WORKSPACE to headless picks headless even with a display set, and gives no
// prefix. A missing DISPLAY or a display that cannot be opened falls back to headless, with a
// prefix saying why. The chosen description is also printed to stderr as one "workspace: " line.
TEST_F(WorkspaceTest, EachMakerSaysWhatItChose) {
    const struct {
        std::string name;
        std::optional<std::string> display;
        std::optional<std::string> mode;
        std::string prefix;
    } cases[] = {
        {"asked for headless", ":0", "headless", ""},
        {"no display", std::nullopt, std::nullopt, "desktop: no X display (DISPLAY is not set); "},
        {"an unreachable display", ":9731", "desktop", "desktop: cannot open the X display :9731; "},
    };
    for (const auto& item : cases) {
        // ScopedEnv sets or unsets each variable only for this iteration, so the cases do not leak
        // into each other.
        corvane::test::ScopedEnv display("DISPLAY", item.display);
        corvane::test::ScopedEnv mode("CORVANE_WORKSPACE", item.mode);
        corvane::test::CapturedStderr captured;
        auto workspace = make_workspace(loop, preferences, registry);
        const std::string log = captured.finish();
        ASSERT_TRUE(workspace.ok()) << item.name;
        EXPECT_EQ(workspace->description, item.prefix + headless_description()) << item.name;
        EXPECT_EQ(log, "workspace: " + workspace->description + "\n") << item.name;
    }
}

// The headless clipboard, keys and beep append to the record file in call order. find_finder
// answers kProcNotFound until a process with the FNDR signature is published, and then returns
// that process's serial number.
TEST_F(WorkspaceTest, TheHeadlessWorkspaceRecordsAndFindsTheRegisteredFinder) {
    corvane::test::CapturedStderr quiet;
    auto workspace = make_headless_workspace(preferences, registry);
    ASSERT_TRUE(workspace.ok());
    ASSERT_TRUE(workspace->clipboard->clear().ok());
    ASSERT_TRUE(workspace->keys->post_keyboard_event(86, kVirtualKeyV, KeyDirection::Down).ok());
    ASSERT_TRUE(workspace->beeper->sys_beep(30).ok());
    EXPECT_EQ(corvane::test::read_text_file(record_file()), "clipboard clear\nkey down 9 86\nbeep 30\n");

    EXPECT_EQ(workspace->find_finder().code(), ae::kProcNotFound);
    ae::ProcessInfo finder;
    finder.psn = *registry.allocate_psn();
    finder.signature = base::fourcc("FNDR");
    finder.type = base::fourcc("MACS");
    finder.name = "Finder";
    // The published entry carries the test's own process id.
    finder.pid = getpid();
    ASSERT_TRUE(registry.publish(finder).ok());
    const auto found = workspace->find_finder();
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, finder.psn);
}

// With DISPLAY unset, the chosen process source is the Apple-event registry, and the chosen
// description says so.
TEST_F(WorkspaceTest, WithoutADisplayProcessesComeFromTheRegistry) {
    corvane::test::ScopedEnv display("DISPLAY", std::nullopt);
    const auto chosen = choose_process_source(registry);
    ASSERT_NE(chosen.source, nullptr);
    EXPECT_EQ(chosen.description, "processes from the Apple-event registry");
}

} // namespace
} // namespace corvane::workspace
