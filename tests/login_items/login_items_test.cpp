// The login-item lists in both scopes, through a bundle whose string table names them, and the localized
// lookups behind it.
#include "login_items/any_user_files.h"
#include "login_items/localized_strings.h"
#include "login_items/login_items.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::login_items {
namespace {

namespace fs = std::filesystem;
using cf::Value;
using ::testing::ElementsAre;

// The bundle's string table. IDs 228 and 229 give the agent's name and its list of path endings,
// and 230 the domain. 231–233 are also needed by `getPreferenceIdentifiers`, which fails when only
// 230 is there. Item 3 of list 229 maps to its own key, so the list ends there and item 4 is never
// read. ID 300 is empty text.
constexpr char kStrings[] = R"(
"keyStringID_228" = "Agent.app";
"keyStringList_229_1" = "/Agent.app";
"keyStringList_229_2" = "/agent-bin";
"keyStringList_229_3" = "keyStringList_229_3";
"keyStringList_229_4" = "/never-reached";
"keyStringID_230" = "com.example.loginitems";
"keyStringID_231" = "Items";
"keyStringID_232" = "Hide";
"keyStringID_233" = "Path";
"keyStringID_300" = "";
)";

// The file's identity and time: a rewrite (atomic rename) changes both.
struct Stamp {
    // Stamp equality needs both the inode and the mtime to match; a file replaced by rename gets a
    // new inode even when the time looks the same.
    ino_t inode = 0;
    timespec time{};
    friend bool operator==(const Stamp& a, const Stamp& b) {
        // `timespec` has no `operator==`, so seconds and nanoseconds are compared one by one.
        return a.inode == b.inode && a.time.tv_sec == b.time.tv_sec && a.time.tv_nsec == b.time.tv_nsec;
    }
};

Stamp stamp(const fs::path& file) {
    struct stat info {};
    // If `stat` fails, the EXPECT reports it and the stamp keeps the zeroed fields.
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return {info.st_ino, info.st_mtim};
}

class LoginItemsTest : public ::testing::Test {
protected:
    cf::PreferenceLocations locations() const {
        // User, by-host and any-user folders in the temp dir, with "testhost" as the host name.
        return {dir / "user", dir / "byhost", dir / "anyuser", "testhost"};
    }

    // Writes a scope's list as another program would.
    void write_list(LoginScope scope, std::vector<std::string> paths) {
        cf::Preferences writer(locations());
        Value array = Value::array();
        for (const auto& path : paths) {
            Value item = Value::dictionary();
            item.as_dictionary()->set("Path", Value::string(path));
            item.as_dictionary()->set("Hide", Value::boolean(true));
            array.as_array()->push_back(item);
        }
        // Global goes to any-user on the current host, and User to the current user on any host.
        const auto user = scope == LoginScope::Global ? cf::UserScope::AnyUser : cf::UserScope::CurrentUser;
        const auto host = scope == LoginScope::Global ? cf::HostScope::CurrentHost : cf::HostScope::AnyHost;
        writer.set_value("Items", array, "com.example.loginitems", user, host);
        // Writes the list to disk, so a separate reader or the code under test reads it from the
        // file.
        ASSERT_TRUE(writer.synchronize("com.example.loginitems", user, host));
    }

    // The paths of a scope's list as a fresh reader finds them (non-string paths as "?").
    std::vector<std::string> paths(LoginScope scope) {
        // A fresh Preferences object reads the files as stored, not through the fixture's
        // `preferences`.
        cf::Preferences reader(locations());
        LoginItems items(reader, *bundle, "test");
        std::vector<std::string> found;
        const auto array = items.getLoginItemsArray(scope);
        // Assumes the list exists; the array is dereferenced without a check.
        for (const Value& item : *array->as_array())
            found.push_back(items.item_path(item).value_or("?"));
        return found;
    }

    fs::path file(LoginScope scope) { return items.file_for(scope); }

    test::TempDir dir;
    const fs::path bundle_dir = dir / "Support/Helper.app";
    // The strings file is written before the bundle is made; on failure the optional stays empty
    // and the later `*bundle` uses would fail.
    std::optional<cf::Bundle> bundle = [this] {
        const fs::path strings = bundle_dir / "Contents/Resources/English.lproj/Strings.strings";
        fs::create_directories(strings.parent_path());
        test::write_text_file(strings, kStrings);
        auto made = cf::Bundle::create(bundle_dir);
        EXPECT_TRUE(made.ok());
        return made.ok() ? std::optional<cf::Bundle>(std::move(*made)) : std::nullopt;
    }();
    cf::Preferences preferences{locations()};
    // Declared after `bundle` and `preferences`, which it is built from.
    LoginItems items{preferences, *bundle, "test"};
};

TEST_F(LoginItemsTest, LookupsCountEmptyTextsAndKeysThatMapToThemselvesAsMissing) {
    EXPECT_EQ(loadStringResource(*bundle, 228), "Agent.app");
    // Two cases of missing: 300 has empty text and 301 has no entry at all.
    EXPECT_EQ(loadStringResource(*bundle, 300), std::nullopt);
    EXPECT_EQ(loadStringResource(*bundle, 301), std::nullopt);
    EXPECT_EQ(loadStrListResource(*bundle, 229, 2), "/agent-bin");
    // The untranslated third item ends the list there.
    EXPECT_THAT(items.agent_endings(), ElementsAre("/Agent.app", "/agent-bin"));
    EXPECT_TRUE(items.getPreferenceIdentifiers());
    EXPECT_EQ(items.identifiers()->domain, "com.example.loginitems");
}

TEST_F(LoginItemsTest, WithoutIdentifiersNothingIsFoundOrChanged) {
    // The strings file is overwritten with the domain alone, so the keys that
    // `getPreferenceIdentifiers` also needs are missing.
    test::write_text_file(bundle_dir / "Contents/Resources/English.lproj/Strings.strings",
                          "\"keyStringID_230\" = \"com.example.loginitems\";\n");
    auto bare = cf::Bundle::create(bundle_dir);
    ASSERT_TRUE(bare.ok());
    LoginItems without(preferences, *bare, "test");
    EXPECT_FALSE(without.getPreferenceIdentifiers());
    EXPECT_EQ(without.getLoginItemsArray(LoginScope::User), std::nullopt);
    EXPECT_FALSE(without.addLoginItems(LoginScope::User));
    // Failing early, nothing is created, not even the user folder.
    EXPECT_FALSE(fs::exists(dir / "user"));
}

TEST_F(LoginItemsTest, RemovalTakesEveryAgentItemAndKeepsTheOthersInOrder) {
    // Matching is by path ending: "/x/Agent.app" and "/usr/bin/agent-bin" go.
    // "/opt/NotAgent.app.old" stays, since "/Agent.app" is not at its end.
    write_list(LoginScope::User, {"/opt/Other.app", "/x/Agent.app", "/opt/NotAgent.app.old",
                                  "/usr/bin/agent-bin", "/opt/Last.app"});
    items.removeLoginItems(LoginScope::User);
    EXPECT_THAT(paths(LoginScope::User),
                ElementsAre("/opt/Other.app", "/opt/NotAgent.app.old", "/opt/Last.app"));
}

TEST_F(LoginItemsTest, ItemsWithoutAStringPathNeverMatch) {
    write_list(LoginScope::User, {"/x/Agent.app"});
    cf::Preferences writer(locations());
    Value array =
        writer
            .copy_value("Items", "com.example.loginitems", cf::UserScope::CurrentUser, cf::HostScope::AnyHost)
            .deep_copy();
    Value numeric = Value::dictionary();
    numeric.as_dictionary()->set("Path", Value::integer(7));
    array.as_array()->insert(0, numeric);
    // A bare string item and a dictionary with a numeric Path go in front of a real agent item.
    // Only the agent item is removed, and the two odd items stay as "?".
    array.as_array()->insert(0, Value::string("/y/Agent.app"));
    writer.set_value("Items", array, "com.example.loginitems", cf::UserScope::CurrentUser,
                     cf::HostScope::AnyHost);
    ASSERT_TRUE(
        writer.synchronize("com.example.loginitems", cf::UserScope::CurrentUser, cf::HostScope::AnyHost));

    items.removeLoginItems(LoginScope::User);
    EXPECT_THAT(paths(LoginScope::User), ElementsAre("?", "?"));
}

TEST_F(LoginItemsTest, AScopeWithoutAgentItemsIsNeverWritten) {
    write_list(LoginScope::User, {"/opt/Other.app"});
    const Stamp before = stamp(file(LoginScope::User));
    items.removeLoginItems(LoginScope::User);
    // Neither call finds an agent item in the user list, so the file keeps its inode and time.
    items.removeUnusedLoginItem();
    EXPECT_EQ(stamp(file(LoginScope::User)), before);
    // Nor is a scope that has no file: none appears.
    items.removeLoginItems(LoginScope::Global);
    EXPECT_FALSE(fs::exists(file(LoginScope::Global)));
}

TEST_F(LoginItemsTest, AddingPutsOneAgentItemBesideTheBundleAndStoresOnlyAChange) {
    // The stale agent item at the old place is dropped, and a new one goes at the end.
    write_list(LoginScope::User, {"/old/place/Agent.app", "/opt/Other.app"});
    EXPECT_TRUE(items.addLoginItems(LoginScope::User));
    // The agent's name from 228, put in the folder that holds the bundle: Support/Helper.app gives
    // Support/Agent.app.
    const std::string agent = (dir / "Support/Agent.app").string();
    EXPECT_THAT(paths(LoginScope::User), ElementsAre("/opt/Other.app", agent));
    const Stamp stored = stamp(file(LoginScope::User));
    // A second add finds the list already right and writes nothing, so the stamp stays the same.
    EXPECT_TRUE(items.addLoginItems(LoginScope::User));
    EXPECT_EQ(stamp(file(LoginScope::User)), stored);

    cf::Preferences reader(locations());
    const Value list = reader.copy_value("Items", "com.example.loginitems", cf::UserScope::CurrentUser,
                                         cf::HostScope::AnyHost);
    // The added item has Hide set to false, unlike the items `write_list` writes.
    EXPECT_EQ(list.as_array()->at(1).as_dictionary()->get("Hide").as_bool(), false);
}

TEST_F(LoginItemsTest, AMissingAgentNameIsSaidAndNothingIsAdded) {
    test::write_text_file(bundle_dir / "Contents/Resources/English.lproj/Strings.strings",
                          std::string(kStrings) + "\"keyStringID_228\" = \"keyStringID_228\";\n");
    auto unnamed = cf::Bundle::create(bundle_dir);
    ASSERT_TRUE(unnamed.ok());
    LoginItems without_name(preferences, *unnamed, "test");
    test::CapturedStderr err;
    EXPECT_FALSE(without_name.addLoginItems(LoginScope::User));
    EXPECT_EQ(err.finish(), "TDLoginItemSetup: Unable to get background app name\n");
    EXPECT_FALSE(fs::exists(file(LoginScope::User)));
}

// Root owns the computer-wide list; only root can make such a file.
class GlobalLoginItemsTest : public LoginItemsTest {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to make a computer-wide list that root owns";
    }
};

TEST_F(GlobalLoginItemsTest, TheUserItemGoesWhenAComputerWideOneExists) {
    // The global list already has an agent item, so the user one is redundant; only the user file
    // is rewritten.
    write_list(LoginScope::Global, {"/opt/Shared.app", "/usr/lib/Agent.app"});
    write_list(LoginScope::User, {"/home/u/Agent.app", "/opt/Mine.app"});
    const Stamp global = stamp(file(LoginScope::Global));
    items.removeUnusedLoginItem();
    EXPECT_THAT(paths(LoginScope::User), ElementsAre("/opt/Mine.app"));
    EXPECT_THAT(paths(LoginScope::Global), ElementsAre("/opt/Shared.app", "/usr/lib/Agent.app"));
    EXPECT_EQ(stamp(file(LoginScope::Global)), global);
}

// Without an agent in the global list, the user item stays and the user file is not rewritten.
TEST_F(GlobalLoginItemsTest, OnlyTheUserItemStays) {
    write_list(LoginScope::Global, {"/opt/Shared.app"});
    write_list(LoginScope::User, {"/home/u/Agent.app"});
    const Stamp user = stamp(file(LoginScope::User));
    items.removeUnusedLoginItem();
    EXPECT_EQ(stamp(file(LoginScope::User)), user);
    EXPECT_THAT(paths(LoginScope::User), ElementsAre("/home/u/Agent.app"));
}

TEST_F(GlobalLoginItemsTest, AComputerWideListRootDoesNotGuardReadsAsEmptyAndIsLeftAlone) {
    write_list(LoginScope::Global, {"/usr/lib/Agent.app"});
    write_list(LoginScope::User, {"/home/u/Agent.app"});
    const fs::path global = file(LoginScope::Global);
    const struct {
        uid_t owner;
        mode_t mode;
        std::string reason;
    } cases[] = {
        {65534, 0644, global.string() + " is owned by uid 65534, not root"},
        {0, 0664, global.string() + " may be written by users other than root"},
        {0, 0646, global.string() + " may be written by users other than root"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.reason);
        ASSERT_EQ(chown(global.c_str(), item.owner, 0), 0);
        ASSERT_EQ(chmod(global.c_str(), item.mode), 0);
        EXPECT_EQ(untrusted_any_user_file(global), item.reason);
        const Stamp before = stamp(global);
        cf::Preferences fresh(locations());
        LoginItems reader(fresh, *bundle, "test");
        test::CapturedStderr err;
        // Three calls read the global list, yet the captured stderr holds one warning line.
        EXPECT_FALSE(reader.detectLoginItems(LoginScope::Global));
        EXPECT_FALSE(reader.addLoginItems(LoginScope::Global));
        reader.removeUnusedLoginItem();
        EXPECT_EQ(err.finish(), "test: the computer-wide login items are ignored: " + item.reason + "\n");
        // No call writes the distrusted file.
        EXPECT_EQ(stamp(global), before);
        EXPECT_THAT(paths(LoginScope::User), ElementsAre("/home/u/Agent.app"));
    }
    const fs::path link = dir / "anyuser/com.example.loginitems.testhost.plist.link";
    // A symlink to a file that passed is still rejected, because it is not a regular file.
    fs::create_symlink(global, link);
    EXPECT_EQ(untrusted_any_user_file(link), link.string() + " is not a regular file");
}

} // namespace
} // namespace corvane::login_items
