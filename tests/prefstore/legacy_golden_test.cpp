// Each layout of legacy file migrated by a load into a running corvane-simdriverd: the driver's dump must
// match the stored expectation in tests/fixtures/legacy/expected/. After a change that is meant to alter
// them, run this test with CORVANE_UPDATE_LEGACY_EXPECTATIONS=1 to write them again, and read the diff.
#include "agent_services/diaglog/diag_log.h"
#include "platform/base/paths.h"
#include "platform/iokit/socket_backend.h"
#include "prefstore/pref_store.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

// For each legacy layout, a fresh simulated driver daemon is started. An app bundle and a default
// plist are copied into an install folder, and the layout's file is placed in the Preferences
// folder under the name that layout used. A PrefStore then loads it through a socket-backed
// channel, must print nothing to stderr and must report a migration. The driver's dump, cut to its
// contents, is compared line by line with the stored expectation, or written over it in update
// mode.
const std::filesystem::path kMouseResources = CORVANE_MOUSE_RESOURCES;
const std::filesystem::path kLegacyFiles = CORVANE_LEGACY_FILES;
const std::filesystem::path kExpected = CORVANE_LEGACY_EXPECTED;

// Keeps the lines after "  requests by code:" up to, not including, "  event queue:", so the
// counter line itself drops out. The end search starts at begin, so an event-queue line earlier in
// the dump is not taken, and without one the slice runs to the end.
std::vector<std::string> driver_state(const test::SimDriver& daemon) {
    const std::vector<std::string> lines = daemon.dump();
    auto begin = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("  requests by code:");
    });
    auto end = std::find_if(begin, lines.end(),
                            [](const std::string& line) { return line.starts_with("  event queue:"); });
    // Checked before begin + 1 is formed, since that would pass the end when the header is absent.
    if (begin == lines.end())
        return {};
    return {begin + 1, end};
}

// getline drops each '\n', matching lines written with "\n" in update mode; a missing expectation
// file gives no lines, so the comparison fails instead of throwing.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LegacyGolden, EachLayoutMigratesIntoTheDriverAsExpected) {
    struct Case {
        const char* fixture;
        const char* file_name; // in the user's Preferences folder
    };
    const Case cases[] = {{"v200.pref", "com.corvane.trackdeck.pref"},
                          {"v101.pref", "TrackDeck Preferences"},
                          {"v100.pref", "TrackDeck Preferences"},
                          {"unversioned.pref", "Corvane Preferences"},
                          {"other.pref", "com.corvane.trackdeck.pref"}};
    // Only the variable's presence is tested, so any value, even an empty one, turns on update
    // mode.
    const bool update = std::getenv("CORVANE_UPDATE_LEGACY_EXPECTATIONS") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        test::PrivateRoot root;
        test::SimDriver daemon(root.path() / "simdriverd.log");
        ASSERT_TRUE(daemon.running()) << daemon.failure();
        const std::filesystem::path install = root.path() / "install";
        std::filesystem::create_directories(install);
        std::filesystem::copy(kMouseResources / "TrackDeck Background.app",
                              install / "TrackDeck Background.app", std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(kMouseResources / "TrackDeck_Default.plist",
                                   install / "TrackDeck_Default.plist");
        const std::filesystem::path prefs = base::paths::user_preferences_dir();
        std::filesystem::create_directories(prefs);
        std::filesystem::copy_file(kLegacyFiles / c.fixture, prefs / c.file_name);

        auto bundle = cf::Bundle::create(install / "TrackDeck Background.app");
        ASSERT_TRUE(bundle.ok());
        auto services = iokit::make_socket_driver_services();
        driverapi::DriverChannel channel{*services};
        cf::Preferences preferences{cf::PreferenceLocations::for_current_user()};
        agent_services::DiagLog diagnostics;
        PrefStore store(channel, preferences, &*bundle, diagnostics);
        test::CapturedStderr errors;
        store.load_user_preferences();
        EXPECT_EQ(errors.finish(), "");
        EXPECT_TRUE(store.migrated_legacy_file());

        const std::vector<std::string> state = driver_state(daemon);
        // An empty slice means the dump lacked the header; stopping here also keeps update mode
        // from writing an empty expectation.
        ASSERT_FALSE(state.empty());
        const std::filesystem::path expected = kExpected / (std::string(c.fixture) + ".dump");
        if (update) {
            std::filesystem::create_directories(kExpected);
            std::ofstream out(expected);
            for (const std::string& line : state)
                out << line << "\n";
            // Skips the comparison, so an update run passes once each expectation is rewritten.
            continue;
        }
        EXPECT_EQ(state, read_lines(expected));
    }
}

} // namespace
} // namespace corvane::prefstore
