// The build's stage tree is the installed layout: every shipped bundle where the programs look for it.
#include "platform/cf/bundle.h"
#include "platform/cf/plist_io.h"
#include "program_runner.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The folder that holds bin/ and stage/.
fs::path build_dir() {
    // Takes two parents of a built program's path, so with programs in <build>/bin,
    // build/bin/cvgtouch gives build.
    return corvane::test::built_program("cvgtouch").parent_path().parent_path();
}

fs::path stage() {
    return build_dir() / "stage";
}

fs::path mouse_support() {
    return stage() / "lib/corvane/TrackDeck.prefPane/Contents/Resources/Support";
}

// The keyboard agent must be a bundle with its identifier, its executable, both F-lock images as
// resources and a FastUserSwitch bundle, with the KXDevices bundle beside it in the same support
// folder.
TEST(StageTree, KeyboardSupportFolderHoldsTheAgentBesideItsDevices) {
    const fs::path support = stage() / "lib/corvane/KeyDeck.prefPane/Contents/Resources/Support";
    const fs::path agent = support / "KeyDeck Background.app";
    auto bundle = cf::Bundle::create(agent);
    ASSERT_TRUE(bundle.ok()) << agent;
    // value_or("") makes a bundle without an identifier fail the comparison instead of throwing.
    EXPECT_EQ(bundle->identifier().value_or(""), "com.corvane.keydeck.background");
    const fs::path executable = agent / "Contents/MacOS/keydeck-background";
    EXPECT_TRUE(fs::is_regular_file(executable)) << executable;
    // fs::equivalent holds only when both paths resolve to the same file, so
    // bin/keydeck-background must lead to the bundled executable rather than be a separate copy.
    EXPECT_TRUE(fs::equivalent(build_dir() / "bin/keydeck-background", executable));
    for (const char* image : {"FLockOn", "FLockOff"})
        EXPECT_TRUE(bundle->resource_path(image, "png").ok()) << image;
    EXPECT_TRUE(fs::is_directory(agent / "Contents/Resources/FastUserSwitch.bundle"));
    EXPECT_TRUE(fs::is_directory(support / "KXDevices.kxdev"));
}

TEST(StageTree, MouseSupportFolderHoldsTheAgentItsDefaultsAndItsDevices) {
    const fs::path agent = mouse_support() / "TrackDeck Background.app";
    auto bundle = cf::Bundle::create(agent);
    ASSERT_TRUE(bundle.ok()) << agent;
    EXPECT_EQ(bundle->identifier().value_or(""), "com.corvane.trackdeck.background");
    const fs::path executable = agent / "Contents/MacOS/trackdeck-background";
    EXPECT_TRUE(fs::is_regular_file(executable)) << executable;

    // build/bin/<program> leads into the bundle, so the program finds its bundle from its real path.
    const fs::path link = build_dir() / "bin/trackdeck-background";
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::equivalent(link, executable));
    // The bundle is looked up from the resolved path, as the program would see it, and it must be
    // the agent bundle itself. Both sides are canonicalised so that different spellings of the
    // path do not matter.
    auto found = cf::Bundle::main_bundle_for_executable(fs::canonical(link));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(fs::canonical(found->path()), fs::canonical(agent));

    // The defaults file must parse as a property list whose top dictionary holds a dictionary
    // under TDPrefData.
    auto defaults = cf::read_property_list_file(mouse_support() / "TrackDeck_Default.plist");
    ASSERT_TRUE(defaults.ok());
    const cf::Dictionary* top = defaults->as_dictionary();
    ASSERT_NE(top, nullptr);
    const cf::Value* data = top->find("TDPrefData");
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data->as_dictionary(), nullptr);

    // A device bundle must hold at least one plist resource, and the keyboard's is checked the
    // same way below.
    auto devices = cf::Bundle::create(mouse_support() / "TDDevices.tddev");
    ASSERT_TRUE(devices.ok());
    auto device_files = devices->resources_of_type("plist");
    ASSERT_TRUE(device_files.ok());
    EXPECT_FALSE(device_files->empty());
}

TEST(StageTree, KeyboardSupportFolderHoldsItsDevices) {
    auto devices = cf::Bundle::create(
        stage() / "lib/corvane/KeyDeck.prefPane/Contents/Resources/Support/KXDevices.kxdev");
    ASSERT_TRUE(devices.ok());
    auto device_files = devices->resources_of_type("plist");
    ASSERT_TRUE(device_files.ok());
    EXPECT_FALSE(device_files->empty());
}

TEST(StageTree, TheUpdaterBundleHoldsItsProgramAndEverythingItLoads) {
    const fs::path app = stage() / "lib/corvane/Corvane Live Update.app";
    auto bundle = cf::Bundle::create(app);
    ASSERT_TRUE(bundle.ok()) << app;
    EXPECT_EQ(bundle->identifier().value_or(""), "com.corvane.liveupdate");
    EXPECT_TRUE(fs::is_regular_file(app / "Contents/MacOS/corvane-live-update"));
    // Each resource the updater loads must be a plain file in the bundle's Resources, including
    // the English string table.
    for (const char* resource : {"CLUProp.plist", "MainWindow.layout", "ReadMeSheet.layout",
                                 "AlertSheet.layout", "AlertIcon.png", "English.lproj/CLU.strings"})
        EXPECT_TRUE(fs::is_regular_file(app / "Contents/Resources" / resource)) << resource;
    // The staged bin entry must be the same file as the bundle's executable, while the two helpers
    // only need to exist in bin.
    EXPECT_TRUE(
        fs::equivalent(stage() / "bin/corvane-live-update", app / "Contents/MacOS/corvane-live-update"));
    for (const char* helper : {"corvane-update-helper", "corvane-mount-image"})
        EXPECT_TRUE(fs::is_regular_file(stage() / "bin" / helper)) << helper;
}

TEST(StageTree, CommandLineToolsAreStaged) {
    for (const char* tool : {"cvgtouch", "kxdevicesetup", "corvane-simdriverd", "corvane-simctl"})
        EXPECT_TRUE(fs::is_regular_file(stage() / "bin" / tool)) << tool;
}

// Every file below `folder`, relative to it.
std::set<std::string> files_below(const fs::path& folder) {
    // Only regular files count, so empty folders take no part. Relative paths let two trees at
    // different roots compare equal, and a set ignores the order of the walk.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.insert(fs::relative(entry.path(), folder).string());
    }
    return files;
}

TEST(StageTree, InstallingGivesTheSameTree) {
    const test::TempDir prefix;
    // Runs the CMake install step for the build folder into a fresh temporary prefix.
    const auto run = test::run_program(
        CORVANE_CMAKE_COMMAND, {"--install", build_dir().string(), "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Only the file names are compared, not their contents.
    EXPECT_EQ(files_below(prefix.path()), files_below(stage()));
}

TEST(StageTree, InstallingLaysDownTheAutostartEntryAndTheAgentsUserUnit) {
    const test::TempDir prefix;
    const auto run = test::run_program(
        CORVANE_CMAKE_COMMAND, {"--install", build_dir().string(), "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const fs::path launcher = prefix.path() / "bin/corvane-login-items";
    const fs::path agent = prefix.path() / "bin/trackdeck-background";
    const std::string entry =
        test::read_text_file(prefix.path() / "etc/xdg/autostart/corvane-login-items.desktop");
    // Newlines on both sides make the Exec line match a whole line, holding the quoted launcher
    // path under the new prefix.
    EXPECT_NE(entry.find("\nExec=\"" + launcher.string() + "\"\n"), std::string::npos) << entry;
    const std::string unit =
        test::read_text_file(prefix.path() / "lib/systemd/user/trackdeck-background.service");
    EXPECT_NE(unit.find("\nExecStart=\"" + agent.string() + "\" --wait-for-driver\n"), std::string::npos)
        << unit;
    // Both lead into their bundles, where the programs find their string tables.
    EXPECT_TRUE(fs::is_regular_file(fs::canonical(launcher).parent_path().parent_path() /
                                    "Resources/English.lproj/Strings.strings"));
    EXPECT_TRUE(fs::is_regular_file(agent));
    EXPECT_TRUE(
        fs::is_regular_file(prefix.path() / "lib/corvane/TrackDeck.prefPane/Contents/Resources/Support/"
                                            "AddLoginItem.app/Contents/MacOS/AddLoginItem"));
}

#ifdef CORVANE_HAVE_INPUTD
// The real mouse driver: a system unit that starts it as root and has it become its own user, the udev
// rule for the virtual device, and the user with its input group.
TEST(StageTree, InstallingLaysDownTheRealDriversUnitUdevRuleAndUser) {
    const test::TempDir prefix;
    const auto run = test::run_program(
        CORVANE_CMAKE_COMMAND, {"--install", build_dir().string(), "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const fs::path daemon = prefix.path() / "bin/corvane-inputd";
    EXPECT_TRUE(fs::is_regular_file(daemon));
    // The unit must start the daemon by its path under the prefix with --drop-to, and the match
    // must be a whole line.
    const std::string unit = test::read_text_file(prefix.path() / "lib/systemd/system/corvane-inputd.service");
    EXPECT_NE(unit.find("\nExecStart=\"" + daemon.string() + "\" --drop-to corvane-inputd\n"), std::string::npos)
        << unit;
    const std::string rule = test::read_text_file(prefix.path() / "lib/udev/rules.d/70-corvane-inputd.rules");
    // The rule gives the uinput device to the corvane-inputd group with mode 0660, and the
    // sysusers file must add that user to the input group.
    EXPECT_NE(rule.find("KERNEL==\"uinput\", SUBSYSTEM==\"misc\", GROUP=\"corvane-inputd\", MODE=\"0660\""),
              std::string::npos)
        << rule;
    const std::string users = test::read_text_file(prefix.path() / "lib/sysusers.d/corvane-inputd.conf");
    EXPECT_NE(users.find("\nm corvane-inputd input\n"), std::string::npos) << users;
}
#endif

TEST(StageTree, AToolInstalledUnderAnyPrefixFindsItsBundles) {
    const test::TempDir prefix;
    const auto run = test::run_program(
        CORVANE_CMAKE_COMMAND, {"--install", build_dir().string(), "--prefix", prefix.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The keyboard drivers are not ours to ship: the samples stand in for them, where the tool looks.
    const fs::path extensions = prefix.path() / "lib/corvane/Extensions";
    // The sample extensions are copied into the installed tree, and the main driver's Info.plist
    // text is kept to see whether the tool changes it.
    fs::copy(test::fixture("kxdevicesetup/root/usr/lib/corvane/Extensions"), extensions,
             fs::copy_options::recursive);
    const fs::path main_driver = extensions / "KeyDeckDriver.kext/Contents/Info.plist";
    const std::string before = test::read_text_file(main_driver);

    const test::PrivateRoot elsewhere; // CORVANE_ROOT points away from the tree: the tree's own prefix wins
    // Runs from the installed bin with -v. It must report updating the Info.plist under the
    // prefix, and that file's text must be changed.
    const auto setup = test::run_program(prefix.path() / "bin/kxdevicesetup", {"-v"});
    EXPECT_EQ(setup.exit_status, 0) << setup.err;
    EXPECT_NE(setup.err.find("Updating Property List: " + main_driver.string()), std::string::npos)
        << setup.err;
    EXPECT_NE(test::read_text_file(main_driver), before);
}

} // namespace
} // namespace corvane
