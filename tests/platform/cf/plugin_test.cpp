/*
 * Checks that Plugin loads the executable named inside a bundle, finds functions in it by name,
 * and reports a missing or malformed object as an error whose message starts with the path.
 * make_plugin_bundle writes a minimal Info.plist whose CFBundleExecutable is Fixture.
 * Bundle::create can then locate Contents/MacOS/Fixture, and each test passes that bundle to
 * Plugin::load. Error texts are compared whole, so any change to their wording must be matched
 * here.
 */
#include "platform/cf/bundle.h"
#include "platform/cf/plugin.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::cf {
namespace {

using test::TempDir;

// Builds Fixture.bundle in `dir`, its executable copied from `object` (or absent).
Bundle make_plugin_bundle(const TempDir& dir, const std::filesystem::path* object) {
    auto bundle_path = dir / "Fixture.bundle";
    test::write_text_file(bundle_path / "Contents/Info.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "<key>CFBundleExecutable</key><string>Fixture</string>\n</dict>\n</plist>\n");
    std::filesystem::create_directories(bundle_path / "Contents/MacOS");
    // With a null object the MacOS folder exists but stays empty, which sets up the missing-object
    // case.
    if (object != nullptr)
        std::filesystem::copy_file(*object, bundle_path / "Contents/MacOS/Fixture");
    auto bundle = Bundle::create(bundle_path);
    EXPECT_TRUE(bundle.ok()) << (bundle.ok() ? "" : bundle.error().context());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed create is still reported by the expectation before value() is reached.
    return std::move(bundle).value();
}

TEST(Plugin, LoadsTheBundlesObjectAndFindsFunctionsByName) {
    TempDir dir;
    const std::filesystem::path object = CORVANE_FIXTURE_PLUGIN;
    auto bundle = make_plugin_bundle(dir, &object);
    // Declared outside the block so it can still be called after the plugin handle is destroyed at
    // the block's end.
    int (*get_answer)() = nullptr;
    {
        auto plugin = Plugin::load(bundle);
        ASSERT_TRUE(plugin.ok()) << plugin.error().context();
        EXPECT_EQ(plugin->path(), bundle.path() / "Contents/MacOS/Fixture");
        get_answer = plugin->function<int()>("GetAnswer");
        ASSERT_NE(get_answer, nullptr);
        EXPECT_EQ(get_answer(), 42);

        // For a name the object lacks, function<>() gives null, while symbol() gives an error
        // carrying a code and a message.
        EXPECT_EQ(plugin->function<int()>("GetQuestion"), nullptr);
        auto missing = plugin->symbol("GetQuestion");
        EXPECT_EQ(missing.code(), kPluginSymbolErr);
        EXPECT_EQ(missing.error().context(), plugin->path().string() + ": undefined symbol: GetQuestion");
    }
    // The object stays mapped after its handle is gone.
    EXPECT_EQ(get_answer(), 42);
}

TEST(Plugin, MissingOrUnloadableObjectIsAnError) {
    TempDir dir;
    auto bundle = make_plugin_bundle(dir, nullptr);
    auto executable = bundle.path() / "Contents/MacOS/Fixture";
    auto missing = Plugin::load(bundle);
    EXPECT_EQ(missing.code(), base::kFnfErr);
    EXPECT_EQ(missing.error().context(), executable.string() + ": no such file");

    // A file of 256 'x' bytes exists but has no ELF header, so load passes the file check and
    // fails in the loader instead.
    test::write_text_file(executable, std::string(256, 'x'));
    auto not_object = Plugin::load(bundle);
    EXPECT_EQ(not_object.code(), kPluginLoadErr);
    EXPECT_EQ(not_object.error().context(), executable.string() + ": invalid ELF header");

    // load_file takes a path directly, with no bundle, and reports a missing file in the same form
    // as load.
    auto no_file = Plugin::load_file(dir / "nowhere.so");
    EXPECT_EQ(no_file.code(), base::kFnfErr);
    EXPECT_EQ(no_file.error().context(), (dir / "nowhere.so").string() + ": no such file");
}

} // namespace
} // namespace corvane::cf
