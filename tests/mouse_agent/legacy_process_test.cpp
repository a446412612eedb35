// A legacy preference file migrated by the agent as a program: the first start reads it into the driver
// and saves the preference file in the current format at once; the next start reads that file instead.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"
#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using base::fourcc;

const fs::path kLegacyFiles = CORVANE_LEGACY_FILES;

class LegacyProcessTest : public AgentProcessFixture {};

TEST_F(LegacyProcessTest, TheLegacyFileIsMigratedOnceAndSavedInTheCurrentFormat) {
    const fs::path prefs = base::paths::user_preferences_dir();
    fs::create_directories(prefs);
    fs::copy_file(kLegacyFiles / "v101.pref", prefs / "TrackDeck Preferences");
    start_driver();
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
    ASSERT_TRUE(eventually([&] { return fs::exists(prefs / "com.corvane.trackdeck.plist"); }))
        << agent->output();
    EXPECT_EQ(dump_line("global item 2 "), "  global item 2 (5 bytes): 02 02 02 02 02");
    EXPECT_TRUE(has_line(diag(), "fixing menu items for prefs"));

    agent->send_signal(SIGTERM);
    EXPECT_EQ(agent->wait_exit(), 0);
    fs::remove(diag_file);
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
    const auto lines = diag();
    EXPECT_TRUE(has_line(lines, "Reading Preference file"));
    EXPECT_FALSE(has_line(lines, "fixing menu items for prefs")) << "the current-format file is read";
    // The settings the legacy file brought came back from the saved file.
    EXPECT_EQ(dump_line("global item 2 "), "  global item 2 (5 bytes): 02 02 02 02 02");
    const auto dumped = driver->dump();
    const auto button6 = find_containing(dumped, "Button ID=6, Mods=0x0, Menuidx=0");
    ASSERT_TRUE(button6);
    EXPECT_EQ(dumped.at(*button6 + 1), "          Response Name: Double");
}

} // namespace
} // namespace corvane::mouse_agent::test
