// The update information corpus of fuzz/update_information_fuzz.cpp: every file goes through the fuzz
// entry point, and makes exactly the entries its table row says.
#include "corpus.h"
#include "platform/cf/plist_io.h"
#include "platform/runloop/clock.h"
#include "updater/update_entry.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::updater {
namespace {

// Decodes a corpus file the way an update information file is read and counts the entries
// UpdateEntry::from_dictionary accepts, so each table row is checked against a count and not only
// against the entry point's return value.
size_t entries_made(const std::vector<uint8_t>& bytes) {
    auto root = cf::parse_property_list(bytes, "corpus");
    // A file that does not parse, or whose root is not a dictionary, counts as zero entries; the
    // invalid_not_a_plist.txt row relies on this.
    if (!root.ok() || root->as_dictionary() == nullptr)
        return 0;
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    testing::RecordedDiagnostics recorded;
    cf::Preferences preferences(cf::PreferenceLocations{"/nonexistent", "/nonexistent", "/nonexistent", "m"});
    Session session(loop, recorded.diagnostics, preferences, ToolPaths{});
    session.settings.download_path = "/nonexistent/download";
    size_t made = 0;
    const cf::Value* updates = root->as_dictionary()->find("Updates");
    // Each element of the Updates array adds one when it yields an entry and nothing when it is
    // rejected, so valid_two_updates.plist must yield exactly 2.
    for (const cf::Value& item : *updates->as_array())
        made += UpdateEntry::from_dictionary(item, session) != nullptr ? 1 : 0;
    return made;
}

TEST(UpdateInformationCorpus, EveryFileDecodesAsItsTableSays) {
    const std::map<std::string, size_t> table = {
        {"valid_two_updates.plist", 2}, {"valid_binary.plist", 1},      {"invalid_paths.plist", 0},
        {"invalid_commands.plist", 0},  {"invalid_not_a_plist.txt", 0},
    };
    corvane::test::check_corpus(
        "updater/update_information", table,
        [](const std::string& name, const std::vector<uint8_t>& bytes, size_t expected) {
            // The entry point must return 0 for every corpus file, whether its entries are
            // accepted or not.
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
            EXPECT_EQ(entries_made(bytes), expected) << name;
        });
}

} // namespace
} // namespace corvane::updater
