/*
 * Tests the path helpers: system locations under a root prefix taken from CORVANE_ROOT, finding an
 * installed tree from a program's path, user preference folders from HOME and XDG_CONFIG_HOME, and
 * the per-user runtime folder under XDG_RUNTIME_DIR. The runtime folder is created with mode 0700
 * and refused with kPermErr when it is not a private directory. ScopedEnv sets a variable, or
 * unsets it when given nullopt, and the braces keep a setting to the checks inside them.
 */
#include "platform/base/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvane::base::paths {
namespace {

using corvane::test::ScopedEnv;
using corvane::test::TempDir;

TEST(Paths, SystemLocationsFollowTheRootPrefix) {
    {
        ScopedEnv root("CORVANE_ROOT", std::nullopt);
        // With no root set, system locations are plain absolute paths under "/".
        EXPECT_EQ(system_root(), "/");
        EXPECT_EQ(driver_registry_socket(), "/run/corvane/iokit.sock");
    }
    ScopedEnv root("CORVANE_ROOT", "/tmp/r");
    // under_root joins the root prefix with an absolute path.
    EXPECT_EQ(under_root("/var/lib/x"), "/tmp/r/var/lib/x");
    EXPECT_EQ(any_user_preferences_dir(), "/tmp/r/var/lib/corvane/Preferences");
    EXPECT_EQ(shared_folder(), "/tmp/r/var/tmp");
    ScopedEnv relative("CORVANE_ROOT", "relative/root");
    EXPECT_EQ(system_root(), "/") << "a relative root is ignored";
}

// installed_prefix_of recognises a prefix by a lib/corvane folder beside bin/.
TEST(Paths, AnInstalledTreeIsFoundFromItsProgramsPath) {
    TempDir dir;
    const std::filesystem::path prefix = dir.path() / "opt/x";
    std::filesystem::create_directories(prefix / "bin");
    EXPECT_EQ(installed_prefix_of(prefix / "bin/tool"), std::nullopt) << "no bundle folder beside bin/";
    std::filesystem::create_directories(prefix / "lib/corvane");
    EXPECT_EQ(installed_prefix_of(prefix / "bin/tool"), prefix);
    // A program nested deep inside a bundle under lib/corvane maps back to the same prefix.
    EXPECT_EQ(
        installed_prefix_of(prefix / "lib/corvane/A.prefPane/Contents/Resources/B.app/Contents/MacOS/b"),
        prefix);
    // Build and test folders have no lib/corvane beside them, so neither is taken for an installed
    // tree.
    EXPECT_EQ(installed_prefix_of(dir.path() / "build/bin/tool"), std::nullopt);
    EXPECT_EQ(installed_prefix_of(dir.path() / "build/tests/paths_test"), std::nullopt);

    // This test program is not installed: the configured prefix, under the root.
    ScopedEnv root("CORVANE_ROOT", "/tmp/r");
    // rfind with position 0 works as a starts-with check: the configured install folder is placed
    // under the root.
    EXPECT_EQ(install_dir().string().rfind("/tmp/r/", 0), 0u) << install_dir();
    EXPECT_EQ(install_dir().filename(), "corvane");
}

TEST(Paths, UserPreferencesFollowXdgConfigHome) {
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(user_preferences_dir(), "/home/u/.config/corvane/Preferences");
    }
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(byhost_preferences_dir(), "/cfg/corvane/Preferences/ByHost");
}

TEST(Paths, RuntimeFolderIsCreatedPrivate) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto created = user_runtime_dir();
    ASSERT_TRUE(created.ok()) << created.error().context();
    struct stat info {};
    ASSERT_EQ(lstat(created->c_str(), &info), 0);
    // Masking with 07777 includes the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The second call finds the folder already in place and accepts it.
    EXPECT_TRUE(user_runtime_dir().ok()) << "an existing private folder is accepted";
}

TEST(Paths, RuntimeFolderThatIsNotSafelyOursIsRefused) {
    struct Case {
        const char* name;
        void (*prepare)(const std::filesystem::path& dir);
    };
    // Each case leaves something at base/corvane that must be refused: a folder that is too open,
    // a link, or a file.
    const Case cases[] = {
        {"group-writable",
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directory(dir);
             chmod(dir.c_str(), 0770);
         }},
        {"symlink",
         [](const std::filesystem::path& dir) {
             // The link's target is itself a private 0700 folder, so the refusal is about the
             // link, not the target's mode.
             std::filesystem::create_directory(dir.parent_path() / "elsewhere");
             chmod((dir.parent_path() / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir.parent_path() / "elsewhere", dir);
         }},
        {"regular file", [](const std::filesystem::path& dir) { corvane::test::write_text_file(dir, "x"); }},
    };
    for (const auto& c : cases) {
        TempDir base;
        c.prepare(base.path() / "corvane");
        ScopedEnv runtime("XDG_RUNTIME_DIR", base.path().string());
        auto result = user_runtime_dir();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.code(), kPermErr) << c.name;
    }
    TempDir base;
    std::filesystem::create_directory(base.path() / "corvane");
    chmod((base.path() / "corvane").c_str(), 0750);
    ScopedEnv runtime("XDG_RUNTIME_DIR", base.path().string());
    // The error context names the folder and prints its mode in four-digit octal.
    EXPECT_EQ(user_runtime_dir().error().context(),
              (base.path() / "corvane").string() + ": mode is 0750, not 0700");
}

} // namespace
} // namespace corvane::base::paths
