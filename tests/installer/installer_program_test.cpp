// The suite's own packages (scripts/make-installer-package) installed by corvane-installer, unattended and
// headless, into a private root: the tree matches what cmake --install lays down, and the uninstaller
// removes it again.
#include "program_runner.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace corvane::installer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kPrefix = "/opt/corvane suite";

// Every entry below a folder, with its kind, as `ls -R` would list it.
std::set<std::string> entries_below(const fs::path& folder) {
    std::set<std::string> entries;
    if (!fs::exists(folder))
        return entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string kind = entry.is_symlink()     ? "link -> " + fs::read_symlink(entry.path()).string()
                           : entry.is_directory() ? "folder"
                                                  : "file";
        entries.insert(fs::relative(entry.path(), folder).string() + " (" + kind + ")");
    }
    return entries;
}

TEST(InstallerProgramTest, TheSuitesPackageInstallsTheInstalledTreeAndTheUninstallerRemovesIt) {
    const test::PrivateRoot private_root;
    const test::ScopedEnv headless("CORVANE_UI", "headless");
    const fs::path packages = private_root.path() / "packages";
    auto made = test::run_program(
        "/bin/bash", {std::string(CORVANE_SOURCE_DIR) + "/scripts/make-installer-package", "--build-dir",
                      CORVANE_BUILD_DIR, "--prefix", kPrefix, "--out", packages.string()});
    ASSERT_EQ(made.exit_status, 0) << made.err;

    const fs::path installer = packages / "Corvane Suite Installer.app/Contents/MacOS/corvane-installer";
    auto installed = test::run_program(installer, {"--unattended"});
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
    EXPECT_THAT(installed.err, HasSubstr("pages: Important Information > Software License Agreement > "
                                         "Installing the Software > The Installation Is Finished"));
    EXPECT_THAT(installed.err, HasSubstr("result: The Corvane software was installed successfully."));

    const test::TempDir expected;
    auto reference = test::run_program(CORVANE_CMAKE_COMMAND, {"--install", CORVANE_BUILD_DIR, "--prefix",
                                                               (expected.path() / "tree").string()});
    ASSERT_EQ(reference.exit_status, 0) << reference.err;
    const fs::path tree = private_root.root() / fs::path(kPrefix).relative_path();
    EXPECT_EQ(entries_below(tree), entries_below(expected.path() / "tree"));
    // Files that name installed paths name the prefix the package was made for.
    EXPECT_THAT(test::read_text_file(tree / "etc/xdg/autostart/corvane-login-items.desktop"),
                HasSubstr(std::string(kPrefix) + "/bin/corvane-login-items"));
    // The installed programs run from the tree.
    test::write_text_file(private_root.path() / "touched", "");
    auto touched = test::run_program(tree / "bin/cvgtouch", {(private_root.path() / "touched").string()});
    EXPECT_EQ(touched.exit_status, 0) << touched.err;

    // A second install leaves the newer-or-equal bundles alone and still succeeds.
    auto again = test::run_program(installer, {"--unattended"});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("result: The Corvane software was installed successfully."));

    const fs::path uninstaller = packages / "Corvane Suite Uninstaller.app/Contents/MacOS/corvane-installer";
    auto removed = test::run_program(uninstaller, {"--unattended"});
    ASSERT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_THAT(removed.err, HasSubstr("result: The Corvane software was removed."));
    EXPECT_EQ(entries_below(tree), std::set<std::string>{});
}

} // namespace
} // namespace corvane::installer
