/*
 * Exercises Preferences, which maps a domain plus a user scope and a host scope to one plist file.
 * It stages set_value changes in memory and writes them only on synchronize. Every test points
 * Preferences at a fresh TempDir through locations_in, so the four scope folders and the host id
 * are known. A file's cache is loaded on first read and refreshed only by synchronize or reload,
 * and synchronize merges the keys already in the file with the staged ones. run_in_child forks so
 * that another process, with root rights optionally dropped, can read and write the same files.
 */
#include "platform/base/paths.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/preferences.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace corvane::cf {
namespace {

using test::TempDir;

// The domain becomes the file stem, so the expected paths below spell it out followed by .plist.
constexpr std::string_view kDomain = "com.corvane.trackdeck.prefpane";
constexpr auto kUser = UserScope::CurrentUser;
constexpr auto kAnyUser = UserScope::AnyUser;
constexpr auto kAnyHost = HostScope::AnyHost;
constexpr auto kThisHost = HostScope::CurrentHost;

PreferenceLocations locations_in(const std::filesystem::path& dir) {
    // The fields are the user folder, the ByHost folder, the any-user folder and the host id. The
    // ByHost folder sits inside the user folder, and CurrentHost file names carry the host id.
    return {dir / "user", dir / "user/ByHost", dir / "anyuser", "0123abcd"};
}

// The file's dictionary as another reader sees it.
Value file_contents(const std::filesystem::path& file) {
    // Reads through the plist reader rather than through a Preferences object, so the check
    // bypasses every Preferences cache.
    auto read = read_property_list_file(file);
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().context());
    // After a failed read, which the expectation has already reported, a null Value is returned.
    return read.ok() ? *read : Value();
}

mode_t file_mode(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    // Masks off the file-type bits and keeps the permission, setuid, setgid and sticky bits, so
    // results compare directly against octal modes such as 0600.
    return info.st_mode & 07777;
}

// Runs `body` in a child process, without root rights when the test runs as root; its result is the
// child's exit status (0 for success).
int run_in_child(bool drop_root, const std::function<int()>& body) {
    // Flushes stdio buffers before fork so that pending output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The group is changed before the user, because once setuid drops root the process can no
        // longer change its group. Exit status 100 marks a failed drop and is kept apart from the
        // codes body returns.
        if (drop_root && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(100);
        // _exit skips atexit handlers and stdio flushing in the child, so the state the parent
        // shares through fork is not torn down a second time.
        _exit(body());
    }
    int status = 0;
    // A failed fork, a failed wait or a child ended by a signal all give -1, which no exit status
    // (0 to 255) can equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Preferences, FilesFollowTheFourScopes) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    EXPECT_EQ(preferences.file_for(kDomain, kUser, kAnyHost),
              dir / "user/com.corvane.trackdeck.prefpane.plist");
    EXPECT_EQ(preferences.file_for(kDomain, kUser, kThisHost),
              dir / "user/ByHost/com.corvane.trackdeck.prefpane.0123abcd.plist");
    EXPECT_EQ(preferences.file_for(kDomain, kAnyUser, kAnyHost),
              dir / "anyuser/com.corvane.trackdeck.prefpane.plist");
    EXPECT_EQ(preferences.file_for(kDomain, kAnyUser, kThisHost),
              dir / "anyuser/com.corvane.trackdeck.prefpane.0123abcd.plist");

    // PrivateRoot supplies a private root folder. The any-user folder is expected under it, while
    // the other three fields must match base::paths.
    test::PrivateRoot root;
    auto locations = PreferenceLocations::for_current_user();
    EXPECT_EQ(locations.user_dir, base::paths::user_preferences_dir());
    EXPECT_EQ(locations.by_host_dir, base::paths::byhost_preferences_dir());
    EXPECT_EQ(locations.any_user_dir, root.root() / "var/lib/corvane/Preferences");
    EXPECT_EQ(locations.machine_id, base::paths::machine_id());
}

TEST(Preferences, StagedWritesReachTheFileOnSynchronize) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    auto file = preferences.file_for(kDomain, kUser, kThisHost);
    // Before anything is staged or written, reading a key gives a null Value.
    EXPECT_TRUE(preferences.copy_value("MenuExtra", kDomain, kUser, kThisHost).is_null());

    preferences.set_value("MenuExtra", Value::boolean(true), kDomain, kUser, kThisHost);
    EXPECT_EQ(preferences.copy_value("MenuExtra", kDomain, kUser, kThisHost), Value::boolean(true));
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before synchronize";

    // synchronize must create the missing user and ByHost folders as well as the file, and it
    // writes the current-user file with mode 0600.
    ASSERT_TRUE(preferences.synchronize(kDomain, kUser, kThisHost));
    EXPECT_EQ(file_contents(file).as_dictionary()->get("MenuExtra"), Value::boolean(true));
    EXPECT_EQ(file_mode(file), 0600u);

    // A null value removes the key.
    preferences.set_value("MenuExtra", Value(), kDomain, kUser, kThisHost);
    EXPECT_TRUE(preferences.copy_value("MenuExtra", kDomain, kUser, kThisHost).is_null());
    ASSERT_TRUE(preferences.synchronize(kDomain, kUser, kThisHost));
    EXPECT_FALSE(file_contents(file).as_dictionary()->contains("MenuExtra"));
}

TEST(Preferences, ValuesAreCopiedInAndOut) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    Value times = Value::array();
    times.as_array()->push_back(Value::integer(1));
    preferences.set_value("AlertTimes", times, kDomain, kUser, kAnyHost);
    // This push comes after set_value, so reading back a one-element array shows that set_value
    // stored a copy, not the caller's container.
    times.as_array()->push_back(Value::integer(2));

    Value read = preferences.copy_value("AlertTimes", kDomain, kUser, kAnyHost);
    ASSERT_NE(read.as_array(), nullptr);
    EXPECT_EQ(read.as_array()->size(), 1u) << "a later change to the caller's array is not staged";
    // Clearing the returned array must leave the stored one untouched, so copy_value also hands
    // out a copy.
    read.as_array()->clear();
    EXPECT_EQ(preferences.copy_value("AlertTimes", kDomain, kUser, kAnyHost).as_array()->size(), 1u);
}

TEST(Preferences, KeysKeepTheirOrder) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    for (const char* key : {"zeta", "alpha", "mid"})
        preferences.set_value(key, Value::string(key), kDomain, kUser, kAnyHost);
    // Giving alpha a new value keeps alpha in its first position instead of moving it to the end.
    preferences.set_value("alpha", Value::integer(2), kDomain, kUser, kAnyHost);
    ASSERT_TRUE(preferences.synchronize(kDomain, kUser, kAnyHost));

    const std::vector<std::string> expected = {"zeta", "alpha", "mid"};
    EXPECT_EQ(preferences.copy_key_list(kDomain, kUser, kAnyHost), expected);
    // A second Preferences reads the file fresh, which shows that the order survives writing and
    // reading, not only the cache.
    Preferences reader(locations_in(dir.path()));
    EXPECT_EQ(reader.copy_key_list(kDomain, kUser, kAnyHost), expected);
    EXPECT_EQ(reader.copy_value("alpha", kDomain, kUser, kAnyHost), Value::integer(2));
}

TEST(Preferences, WritersOfDifferentKeysBothKeepTheirKey) {
    TempDir dir;
    Preferences first(locations_in(dir.path()));
    Preferences second(locations_in(dir.path()));
    // This read loads first's cache while the file is still empty, before second writes to it.
    EXPECT_TRUE(first.copy_value("Second", kDomain, kUser, kAnyHost).is_null()); // loads the cache
    first.set_value("First", Value::integer(1), kDomain, kUser, kAnyHost);
    second.set_value("Second", Value::integer(2), kDomain, kUser, kAnyHost);
    ASSERT_TRUE(second.synchronize(kDomain, kUser, kAnyHost));
    EXPECT_TRUE(first.copy_value("Second", kDomain, kUser, kAnyHost).is_null())
        << "the cache is refreshed only by synchronize";
    // first's synchronize must merge: it writes First, keeps Second from the file, and refreshes
    // its own cache so that Second becomes visible.
    ASSERT_TRUE(first.synchronize(kDomain, kUser, kAnyHost));

    EXPECT_EQ(first.copy_value("Second", kDomain, kUser, kAnyHost), Value::integer(2));
    ASSERT_TRUE(second.synchronize(kDomain, kUser, kAnyHost));
    EXPECT_EQ(second.copy_value("First", kDomain, kUser, kAnyHost), Value::integer(1));
    auto contents = file_contents(first.file_for(kDomain, kUser, kAnyHost));
    // Second comes first because second wrote it to the file before first's synchronize added
    // First.
    EXPECT_EQ(contents.as_dictionary()->keys(), (std::vector<std::string>{"Second", "First"}));
}

TEST(Preferences, AnotherProcessWritingTheDomainKeepsBothKeys) {
    TempDir dir;
    Preferences parent(locations_in(dir.path()));
    parent.set_value("Parent", Value::string("p"), kDomain, kUser, kAnyHost);
    // The parent has staged Parent but not written it; the child writes Child to the same file
    // from a separate process.
    int status = run_in_child(false, [&dir] {
        Preferences child(locations_in(dir.path()));
        child.set_value("Child", Value::string("c"), kDomain, kUser, kAnyHost);
        return child.synchronize(kDomain, kUser, kAnyHost) ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    // The parent's synchronize must read the child's key from disk and keep it next to its own
    // staged key.
    ASSERT_TRUE(parent.synchronize(kDomain, kUser, kAnyHost));
    EXPECT_EQ(parent.copy_value("Child", kDomain, kUser, kAnyHost), Value::string("c"));
    auto contents = file_contents(parent.file_for(kDomain, kUser, kAnyHost));
    EXPECT_EQ(contents.as_dictionary()->get("Parent"), Value::string("p"));
    EXPECT_EQ(contents.as_dictionary()->get("Child"), Value::string("c"));
}

TEST(Preferences, OrdinaryUserCannotWriteTheAnyUserScope) {
    TempDir dir;
    // The child drops to nobody when we are root, and needs to reach the folder.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    {
        Preferences administrator(locations_in(dir.path()));
        administrator.set_value("Shared", Value::integer(7), kDomain, kAnyUser, kThisHost);
        ASSERT_TRUE(administrator.synchronize(kDomain, kAnyUser, kThisHost));
        // The any-user file is written 0644, readable by other users, unlike the 0600 current-user
        // file.
        EXPECT_EQ(file_mode(administrator.file_for(kDomain, kAnyUser, kThisHost)), 0644u);
    }
    // Root-owned and 0755 when we are root; not writable by its owner otherwise.
    ASSERT_EQ(chmod((dir / "anyuser").c_str(), geteuid() == 0 ? 0755 : 0555), 0);

    // Each failing step returns its own code, so a nonzero status shows which check broke.
    int status = run_in_child(true, [&dir] {
        Preferences user(locations_in(dir.path()));
        if (user.copy_value("Shared", kDomain, kAnyUser, kThisHost) != Value::integer(7))
            return 1;
        if (!user.synchronize(kDomain, kAnyUser, kThisHost))
            return 2; // a refresh with nothing staged needs no write
        user.set_value("Shared", Value::integer(8), kDomain, kAnyUser, kThisHost);
        // With a change staged, synchronize has to write, and this user cannot write the folder,
        // so it must fail.
        if (user.synchronize(kDomain, kAnyUser, kThisHost))
            return 3;
        if (user.copy_value("Shared", kDomain, kAnyUser, kThisHost) != Value::integer(8))
            return 4; // the staged change is kept
        return 0;
    });
    // Restored once the child has ended and before any check, so the folder is writable again for
    // cleanup whatever the status.
    chmod((dir / "anyuser").c_str(), 0755);
    EXPECT_EQ(status, 0);
    // The file still holds 7 because the child's refused write of 8 left it unchanged.
    EXPECT_EQ(file_contents(dir / "anyuser/com.corvane.trackdeck.prefpane.0123abcd.plist")
                  .as_dictionary()
                  ->get("Shared"),
              Value::integer(7));
}

TEST(Preferences, StagedChangesSurviveAFailedSynchronize) {
    TempDir dir;
    // A regular file where the preferences folder should be: no process, root included, can write there.
    test::write_text_file(dir / "user", "not a folder");
    Preferences preferences(locations_in(dir.path()));
    preferences.set_value("Level", Value::integer(3), kDomain, kUser, kAnyHost);
    // The write fails because user is a regular file, yet the staged Level stays readable
    // afterwards.
    EXPECT_FALSE(preferences.synchronize(kDomain, kUser, kAnyHost));
    EXPECT_EQ(preferences.copy_value("Level", kDomain, kUser, kAnyHost), Value::integer(3));

    std::filesystem::remove(dir / "user");
    // Once the file is gone, the same staged change is written by a later synchronize without
    // being set again.
    ASSERT_TRUE(preferences.synchronize(kDomain, kUser, kAnyHost));
    EXPECT_EQ(file_contents(dir / "user/com.corvane.trackdeck.prefpane.plist").as_dictionary()->get("Level"),
              Value::integer(3));
}

TEST(Preferences, UnreadableFileIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // null: the reader's own text
    };
    const Case cases[] = {
        {"not a property list", "this is not a property list\n", nullptr},
        {"not a dictionary",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n",
         "the top level is not a dictionary"},
    };
    // Each case gets its own TempDir so that one case's file does not carry over into the next.
    for (const auto& c : cases) {
        TempDir dir;
        Preferences preferences(locations_in(dir.path()));
        auto file = preferences.file_for(kDomain, kUser, kAnyHost);
        test::write_text_file(file, c.text);
        // An unreadable file reads as an empty domain, with no error from copy_key_list.
        EXPECT_TRUE(preferences.copy_key_list(kDomain, kUser, kAnyHost).empty()) << c.name;
        // When no fixed reason is given, the expected text is taken from the plist reader itself,
        // so this case does not depend on that reader's wording.
        std::string reason = c.reason != nullptr ? file.string() + ": " + c.reason
                                                 : read_property_list_file(file).error().context();

        preferences.set_value("Level", Value::integer(3), kDomain, kUser, kAnyHost);
        test::CapturedStderr captured;
        // synchronize refuses to replace a file it cannot parse, logs one line to stderr and keeps
        // the staged value.
        EXPECT_FALSE(preferences.synchronize(kDomain, kUser, kAnyHost)) << c.name;
        EXPECT_EQ(captured.finish(), "Preferences: " + reason + "; left unchanged\n");
        EXPECT_EQ(test::read_text_file(file), c.text) << c.name;
        EXPECT_EQ(preferences.copy_value("Level", kDomain, kUser, kAnyHost), Value::integer(3)) << c.name;
    }
}

TEST(Preferences, ReloadReadsWhatIsOnDiskAndNamesAFileItCannotRead) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    // reload returns a status, and a file that does not exist yet counts as success.
    EXPECT_TRUE(preferences.reload(kDomain, kUser, kAnyHost).ok()) << "a missing file is no failure";
    const auto file = preferences.file_for(kDomain, kUser, kAnyHost);
    const std::string plist_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    test::write_text_file(file, plist_head + "<dict><key>Level</key><integer>1</integer></dict>\n</plist>\n");
    // The file was written after reload had loaded an empty cache, so a plain read still finds no
    // Level.
    EXPECT_TRUE(preferences.copy_value("Level", kDomain, kUser, kAnyHost).is_null()) << "read from the cache";
    EXPECT_TRUE(preferences.reload(kDomain, kUser, kAnyHost).ok());
    EXPECT_EQ(preferences.copy_value("Level", kDomain, kUser, kAnyHost), Value::integer(1));

    // Another program edits the file: a reload sees it, a plain read keeps the cache.
    test::write_text_file(file, plist_head + "<dict><key>Level</key><integer>2</integer></dict>\n</plist>\n");
    EXPECT_EQ(preferences.copy_value("Level", kDomain, kUser, kAnyHost), Value::integer(1));
    EXPECT_TRUE(preferences.reload(kDomain, kUser, kAnyHost).ok());
    EXPECT_EQ(preferences.copy_value("Level", kDomain, kUser, kAnyHost), Value::integer(2));

    const std::string broken = plist_head + "<array/>\n</plist>\n";
    test::write_text_file(file, broken);
    test::CapturedStderr captured;
    // Unlike synchronize, a failed reload prints nothing and returns the reason in its error.
    const auto reloaded = preferences.reload(kDomain, kUser, kAnyHost);
    EXPECT_EQ(captured.finish(), "");
    ASSERT_FALSE(reloaded.ok());
    EXPECT_EQ(reloaded.error().context(), file.string() + ": the top level is not a dictionary");
    // After the failed reload the cache is empty instead of keeping the earlier Level 2, and the
    // broken file is left as it was.
    EXPECT_TRUE(preferences.copy_key_list(kDomain, kUser, kAnyHost).empty());
    EXPECT_EQ(test::read_text_file(file), broken);
}

TEST(Preferences, UnsafeDomainNamesAreRefused) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    // Covers an empty name, a leading dot, a parent reference and a path separator, each of which
    // must give an empty path and no file.
    for (const char* domain : {"", ".hidden", "../escape", "com/corvane"}) {
        EXPECT_EQ(preferences.file_for(domain, kUser, kAnyHost), std::filesystem::path()) << domain;
        preferences.set_value("Key", Value::integer(1), domain, kUser, kAnyHost);
        // A value set on a refused domain cannot be read back.
        EXPECT_TRUE(preferences.copy_value("Key", domain, kUser, kAnyHost).is_null()) << domain;
        test::CapturedStderr captured;
        EXPECT_FALSE(preferences.synchronize(domain, kUser, kAnyHost)) << domain;
        EXPECT_EQ(captured.finish(), "Preferences: refused domain name \"" + std::string(domain) + "\"\n");
    }
    // No file or folder was created for any refused domain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    auto locations = locations_in(dir.path());
    // A host id containing a path component blocks only the CurrentHost files; the AnyHost path
    // for the same domain is still returned.
    locations.machine_id = "../host";
    Preferences bad_host(locations);
    EXPECT_EQ(bad_host.file_for(kDomain, kUser, kThisHost), std::filesystem::path());
    EXPECT_NE(bad_host.file_for(kDomain, kUser, kAnyHost), std::filesystem::path());
}

TEST(Preferences, ApplicationFormsReadUserThenAnyUser) {
    TempDir dir;
    Preferences preferences(locations_in(dir.path()));
    // Two files get written: the any-user, any-host file holds Both and Shared, and the
    // current-user, current-host file holds Both.
    preferences.set_value("Both", Value::string("any user"), kDomain, kAnyUser, kAnyHost);
    preferences.set_value("Shared", Value::integer(1), kDomain, kAnyUser, kAnyHost);
    preferences.set_value("Both", Value::string("host"), kDomain, kUser, kThisHost);
    ASSERT_TRUE(preferences.synchronize(kDomain, kAnyUser, kAnyHost));
    ASSERT_TRUE(preferences.synchronize(kDomain, kUser, kThisHost));

    EXPECT_EQ(preferences.copy_app_value("Both", kDomain), Value::string("any user"))
        << "the host scope is not part of the application forms";
    // The application forms write the current-user, any-host file, whose value then takes
    // precedence over the any-user one on reads.
    preferences.set_app_value("Both", Value::string("user"), kDomain);
    ASSERT_TRUE(preferences.app_synchronize(kDomain));
    EXPECT_EQ(preferences.copy_app_value("Both", kDomain), Value::string("user"));
    // Shared exists only in the any-user file, so the read falls through to that file.
    EXPECT_EQ(preferences.copy_app_value("Shared", kDomain), Value::integer(1));
    EXPECT_TRUE(preferences.copy_app_value("None", kDomain).is_null());
    EXPECT_EQ(file_contents(dir / "user/com.corvane.trackdeck.prefpane.plist").as_dictionary()->get("Both"),
              Value::string("user"));
}

} // namespace
} // namespace corvane::cf
