// The preference file's backup, the choice of a legacy file, and the conversion of layout "3.0.0".
#include "agent_services/utility/files.h"
#include "platform/base/paths.h"
#include "prefstore/pref_files.h"
#include "prefstore/pref_store.h"
#include "test_support.h"
#include "value_printer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::prefstore {
namespace {

using cf::Value;
using Files = std::map<std::string, std::string>;

class PrefFolderTest : public ::testing::Test {
protected:
    // Each test's folder comes from base::paths::user_preferences_dir(); every case below empties
    // it, refills it and then compares the whole folder, so an extra or a missing file also fails
    // the case.
    std::filesystem::path folder() const { return base::paths::user_preferences_dir(); }

    void put(const Files& files) {
        // The folder is created even for an empty map, because contents() iterates it and
        // directory_iterator throws on a folder that does not exist.
        std::filesystem::create_directories(folder());
        for (const auto& [name, text] : files)
            test::write_text_file(folder() / name, text);
    }

    Files contents() const {
        Files files;
        // Subfolders are recorded as "<folder>" instead of being read, so a directory standing
        // where a file is expected still shows in the comparison.
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? test::read_text_file(entry.path()) : "<folder>";
        return files;
    }

    test::PrivateRoot root;
};

TEST_F(PrefFolderTest, BackupCopiesTheFileWhateverTheCaseOfItsName) {
    // Each case gives the folder before the call, the mode, the expected return value and the
    // whole folder after it.
    struct Case {
        const char* name;
        Files before;
        BackupMode mode;
        int result;
        Files after;
    };
    // A new backup is named "~com.Corvane.Trackdeck.plist", while an existing lowercase backup
    // keeps its own spelling and gets the new text. A missing source file still returns 1, and
    // Move leaves only the backup.
    const Case cases[] = {
        {"no file, nothing to do", {{"other.plist", "o"}}, BackupMode::Copy, 1, {{"other.plist", "o"}}},
        {"the domain's own file name",
         {{"com.corvane.trackdeck.plist", "new"}},
         BackupMode::Copy,
         1,
         {{"com.corvane.trackdeck.plist", "new"}, {"~com.Corvane.Trackdeck.plist", "new"}}},
        {"an older backup is replaced, in whatever case it has",
         {{"com.corvane.trackdeck.plist", "new"}, {"~com.corvane.trackdeck.plist", "old"}},
         BackupMode::Copy,
         1,
         {{"com.corvane.trackdeck.plist", "new"}, {"~com.corvane.trackdeck.plist", "new"}}},
        {"the exact name wins over another case",
         {{"com.Corvane.Trackdeck.plist", "exact"}, {"com.corvane.trackdeck.plist", "other"}},
         BackupMode::Copy,
         1,
         {{"com.Corvane.Trackdeck.plist", "exact"},
          {"com.corvane.trackdeck.plist", "other"},
          {"~com.Corvane.Trackdeck.plist", "exact"}}},
        {"moving removes the original",
         {{"com.corvane.trackdeck.plist", "new"}},
         BackupMode::Move,
         1,
         {{"~com.Corvane.Trackdeck.plist", "new"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wiping the folder between cases keeps one case's files from being found or counted by
        // the next.
        std::filesystem::remove_all(folder());
        put(c.before);
        EXPECT_EQ(backup_pref_file(kPrefFileName, kPrefBackupName, c.mode), c.result);
        EXPECT_EQ(contents(), c.after);
    }
}

// A directory under the preference file's name cannot be copied: the call returns 0 and no backup
// appears next to it.
TEST_F(PrefFolderTest, BackupOfSomethingThatCannotBeCopiedFails) {
    std::filesystem::create_directories(folder() / "com.corvane.trackdeck.plist");
    EXPECT_EQ(backup_pref_file(kPrefFileName, kPrefBackupName, BackupMode::Copy), 0);
    EXPECT_EQ(contents(), (Files{{"com.corvane.trackdeck.plist", "<folder>"}}));
}

TEST_F(PrefFolderTest, ReadPrefsChoosesOneLegacyFileAndClearsTheLeftovers) {
    struct Case {
        const char* name;
        Files before;
        int result;
        std::vector<std::string> read; // "<contents>/<layout>" of each file handed to the reader
        Files after;
    };
    // These are the four older names that reading the current .pref file deletes; "unrelated" in
    // with_pref shows that other files survive.
    const Files leftovers = {{"TrackDeck Preferences", "td"},
                             {"TrackDeck Preferences.old", "td old"},
                             {"Corvane Preferences", "cv"},
                             {"Corvane Preferences.old", "cv old"}};
    Files with_pref = leftovers;
    with_pref["com.corvane.trackdeck.pref"] = "pref";
    with_pref["unrelated"] = "u";
    // The order of preference is the .pref file in any case (read as versioned, deleting the four
    // older files), then "TrackDeck Preferences" (versioned, deleting nothing), then "Corvane
    // Preferences" (unversioned). A lone ".old" file is never read and gives 0.
    const Case cases[] = {
        {"the current file first; the older ones go",
         with_pref,
         1,
         {"pref/versioned"},
         {{"com.corvane.trackdeck.pref", "pref"}, {"unrelated", "u"}}},
        {"the current file in another case",
         {{"COM.Corvane.TrackDeck.PREF", "pref"}},
         1,
         {"pref/versioned"},
         {{"COM.Corvane.TrackDeck.PREF", "pref"}}},
        {"then TrackDeck Preferences, nothing deleted", leftovers, 1, {"td/versioned"}, leftovers},
        {"then Corvane Preferences, without a version",
         {{"Corvane Preferences", "cv"}},
         1,
         {"cv/unversioned"},
         {{"Corvane Preferences", "cv"}}},
        {"nothing to read",
         {{"Corvane Preferences.old", "cv old"}},
         0,
         {},
         {{"Corvane Preferences.old", "cv old"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        put(c.before);
        std::vector<std::string> read;
        auto reader = [&](agent_services::FileRef file, LegacyLayout layout) {
            // At most 64 bytes are read; a negative count from read_file is clamped to 0, so the
            // recorded contents are then empty.
            std::vector<uint8_t> bytes(64);
            const int64_t count = agent_services::read_file(file, bytes);
            read.push_back(std::string(bytes.begin(), bytes.begin() + std::max<int64_t>(count, 0)) + "/" +
                           (layout == LegacyLayout::Versioned ? "versioned" : "unversioned"));
            // Every file is accepted with 1 as the second field, and read_prefs passes that value
            // to flag when a file is read, which is why flag must equal the result.
            return LegacyRead{true, 1};
        };
        // The flag starts at 0 so that the "nothing to read" case, which leaves it untouched,
        // still matches its result of 0.
        int flag = 0;
        EXPECT_EQ(read_prefs(reader, &flag), c.result);
        EXPECT_EQ(flag, c.result);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(contents(), c.after);
    }
}

// A reader that refuses gives 0 and leaves flag at 7; a default-constructed LegacyFileReader gives
// 0 as well, and neither deletes a file.
TEST_F(PrefFolderTest, AFileTheReaderRefusesCountsAsNotRead) {
    put({{"Corvane Preferences", "cv"}});
    int flag = 7;
    EXPECT_EQ(read_prefs(
                  [](agent_services::FileRef, LegacyLayout) {
                      return LegacyRead{false, 1};
                  },
                  &flag),
              0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(read_prefs(LegacyFileReader(), &flag), 0);
    EXPECT_EQ(contents(), (Files{{"Corvane Preferences", "cv"}}));
}

Value dict(std::vector<std::pair<std::string, Value>> entries) {
    Value value = Value::dictionary();
    for (auto& [key, entry] : entries)
        value.as_dictionary()->set(key, entry);
    return value;
}

Value num(int64_t number) {
    return Value::integer(number);
}

// Builds the SystemWideData dictionary with the two sub-dictionaries that reconcile_old_user_plist
// edits.
Value system_wide(Value levels, Value tables) {
    return dict(
        {{"SystemWideData", dict({{"AccelerationData", levels}, {"AccelerationTableData", tables}})}});
}

// Worked example: in "3.0.0", EnhAccelLevel 3 becomes five level keys of 3 each and NormAccelLevel
// 1 and OtherAccelLevel 2 are dropped. NormAccelTable becomes Mouse4AccelTable, OtherAccelTable
// becomes Tball4AccelTable, and Keep stays. Any other version is left as it is.
TEST(ReconcileOldUserPlist, ConvertsOnlyLayout300) {
    const Value rows = dict({{"MultiplierRows", Value::array()}});
    const Value other = dict({{"Thresholds", Value::array()}});
    struct Case {
        const char* name;
        std::string version;
        Value user;
        Value expected;
    };
    const Case cases[] = {
        {"one level becomes five; the old keys go", "3.0.0",
         system_wide(
             dict({{"NormAccelLevel", num(1)}, {"EnhAccelLevel", num(3)}, {"OtherAccelLevel", num(2)}}),
             dict({})),
         system_wide(dict({{"Tball2AccelLevel", num(3)},
                           {"Mouse4AccelLevel", num(3)},
                           {"Tball4AccelLevel", num(3)},
                           {"Mouse8AccelLevel", num(3)},
                           {"Tball8AccelLevel", num(3)}}),
                     dict({}))},
        {"without the enhanced level the levels stay", "3.0.0",
         system_wide(dict({{"NormAccelLevel", num(1)}}), dict({})),
         system_wide(dict({{"NormAccelLevel", num(1)}}), dict({}))},
        {"the tables take their new names", "3.0.0",
         system_wide(dict({}),
                     dict({{"NormAccelTable", rows}, {"OtherAccelTable", other}, {"Keep", num(1)}})),
         system_wide(dict({}),
                     dict({{"Keep", num(1)}, {"Mouse4AccelTable", rows}, {"Tball4AccelTable", other}}))},
        {"another version is left alone", "4.0.0",
         system_wide(dict({{"EnhAccelLevel", num(3)}}), dict({{"EnhAccelTable", rows}})),
         system_wide(dict({{"EnhAccelLevel", num(3)}}), dict({{"EnhAccelTable", rows}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is checked in c.user itself, because the conversion edits the value it is
        // given and returns nothing.
        reconcile_old_user_plist(c.user, c.version);
        EXPECT_EQ(c.user, c.expected);
    }
}

} // namespace
} // namespace corvane::prefstore
