// LoginItemCleaner: the agent's items leave both lists, as root acting for the invoking user, and the
// program itself is silent and always succeeds.
#include "platform/cf/plist_io.h"
#include "platform/cf/preferences.h"
#include "program_runner.h"
#include "test_support.h"
#include "tools/loginitemcleaner/login_item_cleaner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The preferences domain for both lists: the user's file is this name plus ".plist" in user_prefs,
// and the global file is whatever Preferences::file_for gives for it.
constexpr char kDomain[] = "com.corvane.loginitems";
// A user and group other than root, for which the faked user database answers; SetUp gives them
// the home folders and the user's file so ownership can be checked afterwards.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

// Returns the Path of each LoginItems entry in file order, or an empty list when the file cannot
// be read; the dereferences assume the shape that write() produces.
std::vector<std::string> read_list(const fs::path& file) {
    auto plist = cf::read_property_list_file(file);
    std::vector<std::string> paths;
    if (!plist.ok())
        return paths;
    const cf::Value array = plist->as_dictionary()->get("LoginItems");
    for (const cf::Value& item : *array.as_array())
        paths.push_back(*item.as_dictionary()->get("Path").as_string());
    return paths;
}

class LoginItemCleanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // chown to another user and the cleaner's change of effective identity both need root, so
        // the whole fixture is skipped otherwise.
        if (geteuid() != 0)
            GTEST_SKIP() << "LoginItemCleaner's tests run as root";
        // The user's home, which the user can reach.
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(user_prefs);
        // Each list puts an agent entry between two others; the user's copy lies in another folder
        // and ends in a slash, and the tests expect it removed all the same.
        write(global_file(),
              {"/opt/Shared.app", "/usr/lib/corvane/TrackDeck Background.app", "/opt/Last.app"});
        write(user_file(), {"/opt/Mine.app", "/home/u/TrackDeck Background.app/", "/opt/Other.app"});
        // Walks up from the preferences folder through the home itself, stopping at home's parent,
        // so the user owns every folder on the way to the file they will write as themselves.
        for (fs::path at = user_prefs; at != root.home().parent_path(); at = at.parent_path())
            ASSERT_EQ(chown(at.c_str(), kUser, kGroup), 0) << at;
        ASSERT_EQ(chown(user_file().c_str(), kUser, kGroup), 0);
    }

    // Builds {LoginItems: [{Path, Hide: false}, ...]} in the given order and writes it with mode
    // 0644, creating the parent folders first.
    void write(const fs::path& file, const std::vector<std::string>& paths) {
        cf::Value array = cf::Value::array();
        for (const auto& path : paths) {
            cf::Value item = cf::Value::dictionary();
            item.as_dictionary()->set("Path", cf::Value::string(path));
            item.as_dictionary()->set("Hide", cf::Value::boolean(false));
            array.as_array()->push_back(item);
        }
        cf::Value top = cf::Value::dictionary();
        top.as_dictionary()->set("LoginItems", array);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(cf::write_property_list_file(file, top, 0644).ok());
    }
    fs::path global_file() const {
        // Any-user, current-host file, resolved with the locations of the process running the
        // test, which is root.
        return cf::Preferences(cf::PreferenceLocations::for_current_user())
            .file_for(kDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost);
    }
    fs::path user_file() const { return user_prefs / (std::string(kDomain) + ".plist"); }

    // Root running the program for the user, with the user database answering for the user only.
    CleanerSystem system() const {
        // Only uid, environment and user lookup are faked; the other hooks stay real, so the
        // identity change really happens. get_env answers SUDO_UID alone, so PKEXEC_UID reads as
        // unset.
        CleanerSystem system = CleanerSystem::real();
        system.get_uid = [] { return uid_t{0}; };
        system.get_env = [](const char* name) -> std::optional<std::string> {
            return std::string(name) == "SUDO_UID" ? std::optional<std::string>(std::to_string(kUser))
                                                   : std::nullopt;
        };
        const fs::path home = root.home();
        system.user_entry = [home](uid_t uid) -> std::optional<std::pair<fs::path, gid_t>> {
            if (uid != kUser)
                return std::nullopt;
            return std::pair(home, kGroup);
        };
        return system;
    }

    cf::Bundle bundle() const {
        // The executable path is made canonical before the main bundle is looked up from it.
        const fs::path program = fs::canonical(test::built_program("LoginItemCleaner"));
        auto made = cf::Bundle::main_bundle_for_executable(program);
        EXPECT_TRUE(made.ok());
        return *made;
    }

    // Declared before user_prefs, whose initializer calls root.home(), so root is constructed
    // first.
    test::PrivateRoot root;
    const fs::path user_prefs = root.home() / ".config/corvane/Preferences";
};

TEST_F(LoginItemCleanerTest, BothListsLoseTheAgentAndTheUsersFileStaysTheUsers) {
    clean_login_items(bundle(), system());
    // Effective uid and gid are root again after the call, so the cleaner went back to root once
    // done with the user's list.
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
    EXPECT_THAT(read_list(global_file()), ElementsAre("/opt/Shared.app", "/opt/Last.app"));
    EXPECT_THAT(read_list(user_file()), ElementsAre("/opt/Mine.app", "/opt/Other.app"));
    // The user's file still belongs to the user and group, so it was rewritten as the user rather
    // than recreated by root.
    struct stat info {};
    ASSERT_EQ(stat(user_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser);
    EXPECT_EQ(info.st_gid, kGroup);
}

TEST_F(LoginItemCleanerTest, AFailedChangeOfIdentityLeavesTheUsersListAlone) {
    CleanerSystem failing = system();
    // Every attempt to change the effective uid fails with EPERM.
    failing.set_euid = [](uid_t) {
        errno = EPERM;
        return -1;
    };
    const auto before = test::read_text_file(user_file());
    clean_login_items(bundle(), failing);
    EXPECT_EQ(getegid(), 0u);
    EXPECT_THAT(read_list(global_file()), ElementsAre("/opt/Shared.app", "/opt/Last.app"));
    // The user's list is byte-for-byte as before, while the global list is still cleaned and the
    // gid is back at root.
    EXPECT_EQ(test::read_text_file(user_file()), before);
}

TEST_F(LoginItemCleanerTest, TheInvokingUserComesFromTheRealIdOrPkexecOrSudoOnly) {
    CleanerSystem probe = system();
    // Rows trace the order: a non-root real uid wins outright (1000); at real uid 0 PKEXEC_UID
    // comes before SUDO_UID (5); a non-numeric "5x" with no SUDO_UID gives no user; an empty
    // PKEXEC_UID lets SUDO_UID 7 through.
    const struct {
        uid_t real;
        std::optional<std::string> pkexec, sudo;
        std::optional<uid_t> user;
    } cases[] = {
        {1000, "5", "6", 1000},
        {0, "5", "6", 5},
        {0, std::nullopt, "6", 6},
        {0, std::nullopt, std::nullopt, std::nullopt},
        {0, "5x", std::nullopt, std::nullopt},
        {0, "", "7", 7},
    };
    for (const auto& item : cases) {
        // Both lambdas capture item by reference and are replaced on each pass, so they are only
        // called while their item is alive.
        probe.get_uid = [&] { return item.real; };
        probe.get_env = [&](const char* name) {
            return std::string(name) == "PKEXEC_UID" ? item.pkexec : item.sudo;
        };
        EXPECT_EQ(invoking_user(probe), item.user) << item.real;
    }
}

TEST_F(LoginItemCleanerTest,
       TheProgramIsSilentAlwaysSucceedsAndWithoutAnInvokingUserCleansTheGlobalListOnly) {
    // Both variables are unset for the child, so it finds no invoking user and leaves the user's
    // file alone.
    const test::ScopedEnv no_sudo("SUDO_UID", std::nullopt);
    const test::ScopedEnv no_pkexec("PKEXEC_UID", std::nullopt);
    const auto before = test::read_text_file(user_file());
    // The arguments are ignored: "--help" prints nothing and does not stop the cleaning.
    const auto run = test::run_program(test::built_program("LoginItemCleaner"), {"--help", "anything"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(read_list(global_file()), ElementsAre("/opt/Shared.app", "/opt/Last.app"));
    EXPECT_EQ(test::read_text_file(user_file()), before);

    // Nothing of the agent left: neither list is written again.
    const auto global_before = fs::last_write_time(global_file());
    const auto again = test::run_program(test::built_program("LoginItemCleaner"), {});
    EXPECT_EQ(again.exit_status, 0);
    // An unchanged modification time shows that a list holding no agent entry is not rewritten.
    EXPECT_EQ(fs::last_write_time(global_file()), global_before);
}

} // namespace
} // namespace corvane::tools
