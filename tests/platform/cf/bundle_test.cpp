/*
 * Tests Bundle against a fixture bundle and against folders built in temporary directories. It
 * covers reading Contents/Info.plist, resolving and listing resources under Contents/Resources,
 * looking up localized strings by preferred language, and finding the bundle that holds an
 * executable. Failing queries return a result whose error code and context text are checked
 * exactly. Resource names, types, subfolders and table names with a path separator or a "." or
 * ".." component are refused or fall back; for example, "Support/." fails, while the plain
 * subfolder "Support" is accepted.
 */
#include "platform/cf/bundle.h"
#include "platform/cf/plist_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::cf {
namespace {

using test::TempDir;
using test::write_text_file;

std::filesystem::path sample_path() {
    return test::fixture("bundles/Sample.bundle");
}

// A creation failure is reported with its context text before the result is unwrapped.
Bundle sample_bundle() {
    auto bundle = Bundle::create(sample_path());
    EXPECT_TRUE(bundle.ok()) << (bundle.ok() ? "" : bundle.error().context());
    return std::move(bundle).value();
}

// Wraps the given entries in a minimal XML plist dictionary, so each case writes only its own
// keys.
std::string info_plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

TEST(Bundle, ReadsTheInfoDictionary) {
    auto bundle = sample_bundle();
    EXPECT_EQ(bundle.info_dictionary().size(), 4u);
    EXPECT_EQ(bundle.identifier(), "com.corvane.test.sample");
    // The CFBundleSignature string comes back as a four-character code.
    EXPECT_EQ(bundle.signature(), base::fourcc("CTKX"));
    auto executable = bundle.executable_path();
    ASSERT_TRUE(executable.ok()) << executable.error().context();
    // The executable is looked up in Contents/MacOS under the name from CFBundleExecutable.
    EXPECT_EQ(*executable, sample_path() / "Contents/MacOS/Sample");
}

TEST(Bundle, FindsResourcesGlobalFirstThenLocalized) {
    auto bundle = sample_bundle();
    struct Case {
        const char* name;
        const char* type;
        const char* subfolder;
        const char* expected; // relative to Contents/Resources
    };
    // The top level of Resources is searched before the language folder. A name that already
    // carries its extension is given with an empty type, as with "Notes.txt". A folder such as
    // FastUserSwitch.bundle counts as a resource.
    const Case found[] = {
        {"Device", "plist", "", "Device.plist"}, // also in English.lproj: the global one wins
        {"Localized", "plist", "", "English.lproj/Localized.plist"},
        {"FastUserSwitch", "bundle", "", "FastUserSwitch.bundle"},
        {"Helper", "plist", "Support", "Support/Helper.plist"},
        {"Notes.txt", "", "", "Notes.txt"},
    };
    for (const auto& c : found) {
        auto path = bundle.resource_path(c.name, c.type, c.subfolder);
        ASSERT_TRUE(path.ok()) << c.name << ": " << path.error().context();
        EXPECT_EQ(*path, bundle.resources_dir() / c.expected);
    }

    auto missing = bundle.resource_path("Missing", "plist", "Support");
    EXPECT_EQ(missing.code(), base::kFnfErr);
    // The context gives the bundle path, then the subfolder and the name joined with its type.
    EXPECT_EQ(missing.error().context(), sample_path().string() + ": no resource Support/Missing.plist");
}

TEST(Bundle, RefusesNamesThatLeaveTheirFolder) {
    auto bundle = sample_bundle();
    struct Case {
        const char* name;
        const char* type;
        const char* subfolder;
        const char* message;
    };
    // An empty name, "..", a type or name containing a separator, and a subfolder with a "." or
    // ".." component are each refused with kParamErr, and the message names which argument failed.
    const Case cases[] = {
        {"../Info", "plist", "", "resource name \"../Info\" is not a single path component"},
        {"..", "", "", "resource name \"..\" is not a single path component"},
        {"", "plist", "", "resource name \"\" is not a single path component"},
        {"Info", "plist/../x", "", "resource type \"plist/../x\" is not a single path component"},
        {"Info", "plist", "..", "resource subfolder \"..\" is not a single path component"},
        {"Helper", "plist", "Support/.", "resource subfolder \"Support/.\" is not a single path component"},
    };
    for (const auto& c : cases) {
        auto path = bundle.resource_path(c.name, c.type, c.subfolder);
        EXPECT_EQ(path.code(), base::kParamErr) << c.message;
        EXPECT_EQ(path.error().context(), c.message);
    }
    // Listings apply the same subfolder check as single lookups.
    auto listing = bundle.resources_of_type("plist", "..");
    EXPECT_EQ(listing.code(), base::kParamErr);
    EXPECT_EQ(listing.error().context(), "resource subfolder \"..\" is not a single path component");
}

TEST(Bundle, ListsResourcesOfTypeSortedByName) {
    auto bundle = sample_bundle();
    const auto resources = bundle.resources_dir();
    struct Case {
        const char* type;
        const char* subfolder;
        std::vector<std::filesystem::path> expected;
    };
    // The top-level listing also takes in language folders such as English.lproj, but not other
    // subfolders: Support/Helper.plist appears only when Support is asked for. Hidden files are
    // included, and ".Hidden.plist" sorts first. A missing subfolder gives an empty list, not an
    // error.
    const Case cases[] = {
        {"plist",
         "",
         {resources / ".Hidden.plist", resources / "Device.plist",
          resources / "English.lproj/Localized.plist"}},
        {"plist", "Support", {resources / "Support/Helper.plist"}},
        {"bundle", "", {resources / "FastUserSwitch.bundle"}},
        {"txt", "", {resources / "Notes.txt"}},
        {"strings",
         "",
         {resources / "English.lproj/Broken.strings", resources / "English.lproj/InfoPlist.strings",
          resources / "English.lproj/Strings.strings"}},
        {"plist", "NoSuchFolder", {}},
    };
    for (const auto& c : cases) {
        auto listing = bundle.resources_of_type(c.type, c.subfolder);
        ASSERT_TRUE(listing.ok()) << c.type << ": " << listing.error().context();
        EXPECT_EQ(*listing, c.expected) << c.type << " in '" << c.subfolder << "'";
    }
}

TEST(Bundle, LocalizedStringsFollowTheLanguageOrder) {
    auto bundle = sample_bundle();
    // The default preference lists two language names, and both refer to the fixture's English
    // folder.
    EXPECT_EQ(bundle.preferred_languages(), (std::vector<std::string>{"English", "en"}));
    // The value comes from the Strings table in the English language folder.
    EXPECT_EQ(bundle.localized_string("keyStringID_228", "Strings"), "TrackDeck Background.app");
    EXPECT_EQ(bundle.localized_string("keyTrackDeckPath", "InfoPlist"),
              "/usr/lib/corvane/TrackDeck.prefPane");
    // A key mapped to itself, a missing key, a missing table, the default table (also missing here).
    EXPECT_EQ(bundle.localized_string("keyStringList_229_2", "Strings"), "keyStringList_229_2");
    EXPECT_EQ(bundle.localized_string("keyStringID_999", "Strings"), "keyStringID_999");
    EXPECT_EQ(bundle.localized_string("keyStringID_228", "NoSuchTable"), "keyStringID_228");
    EXPECT_EQ(bundle.localized_string("keyStringID_228"), "keyStringID_228");
    // A table name with path components is not followed out of the language folder; the key itself
    // comes back.
    EXPECT_EQ(bundle.localized_string("keyStringID_228", "../English.lproj/Strings"), "keyStringID_228");

    bundle.set_preferred_languages({"fr", "English"});
    // With "fr" first, its Strings table is chosen and the value comes back as UTF-8 text.
    EXPECT_EQ(bundle.localized_string("keyStringID_228", "Strings"), "TrackDeck Arri\xC3\xA8re-plan.app");
    EXPECT_EQ(bundle.localized_string("keyStringList_229_1", "Strings"), "keyStringList_229_1")
        << "the chosen table lacks the key; other languages are not consulted";
    EXPECT_EQ(bundle.localized_string("keyTrackDeckPath", "InfoPlist"), "/usr/lib/corvane/TrackDeck.prefPane")
        << "a table the first language lacks comes from the next";

    // No such language, or an unsafe one: the development region is used.
    bundle.set_preferred_languages({"de", "../fr"});
    // set_preferred_languages drops "../fr" because it is not a single path component, and keeps
    // "de".
    EXPECT_EQ(bundle.preferred_languages(), std::vector<std::string>{"de"});
    EXPECT_EQ(bundle.localized_string("keyStringID_228", "Strings"), "TrackDeck Background.app");
}

TEST(Bundle, MalformedTableCountsAsMissingAndIsReportedOnce) {
    auto bundle = sample_bundle();
    test::CapturedStderr captured;
    EXPECT_EQ(bundle.localized_string("keyGood", "Broken"), "keyGood");
    EXPECT_EQ(bundle.localized_string("keyBad", "Broken"), "keyBad");
    // Two lookups in the broken table give a single stderr line: the table's path, the line
    // number, then the parse message.
    EXPECT_EQ(captured.finish(), (bundle.resources_dir() / "English.lproj/Broken.strings").string() +
                                     ":2: missing ';' after the value\n");
}

TEST(Bundle, CreateChecksTheFolderAndInfoPlist) {
    TempDir dir;
    auto missing = Bundle::create(dir / "None.bundle");
    EXPECT_EQ(missing.code(), base::kFnfErr);
    // A path that does not exist gives kFnfErr.
    EXPECT_EQ(missing.error().context(), (dir / "None.bundle").string() + ": no such bundle folder");

    write_text_file(dir / "File.bundle", "x");
    auto file = Bundle::create(dir / "File.bundle");
    EXPECT_EQ(file.code(), base::kParamErr);
    // A regular file where the bundle folder should be gives kParamErr.
    EXPECT_EQ(file.error().context(), (dir / "File.bundle").string() + ": not a folder");

    // A bundle with no Info.plist is still created, with an empty dictionary and no identifier or
    // signature.
    std::filesystem::create_directories(dir / "Bare.bundle/Contents/Resources");
    auto bare = Bundle::create(dir / "Bare.bundle");
    ASSERT_TRUE(bare.ok()) << bare.error().context();
    EXPECT_TRUE(bare->info_dictionary().empty());
    EXPECT_EQ(bare->identifier(), std::nullopt);
    EXPECT_EQ(bare->signature(), std::nullopt);
    // Without a CFBundleExecutable key, executable_path fails with kFnfErr.
    EXPECT_EQ(bare->executable_path().code(), base::kFnfErr);
    EXPECT_EQ(bare->executable_path().error().context(),
              (dir / "Bare.bundle").string() + ": Info.plist names no CFBundleExecutable");

    write_text_file(
        dir / "Array.bundle/Contents/Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n");
    auto array = Bundle::create(dir / "Array.bundle");
    // A property list whose top level is an array is refused as malformed.
    EXPECT_EQ(array.code(), kPlistMalformed);
    EXPECT_EQ(array.error().context(),
              (dir / "Array.bundle/Contents/Info.plist").string() + ": the top level is not a dictionary");

    write_text_file(dir / "Broken.bundle/Contents/Info.plist", "<plist><dict><key>a</key>");
    auto broken = Bundle::create(dir / "Broken.bundle");
    EXPECT_EQ(broken.code(), kPlistMalformed);
    // Only the prefix is checked, the Info.plist path and ": ", because the parser's own message
    // follows it.
    EXPECT_EQ(broken.error().context().rfind((dir / "Broken.bundle/Contents/Info.plist").string() + ": ", 0),
              0u)
        << broken.error().context();

    write_text_file(dir / "Odd.bundle/Contents/Info.plist",
                    info_plist("<key>CFBundleExecutable</key><string>../../../bin/sh</string>\n"
                               "<key>CFBundleSignature</key><string>TOOLONG</string>\n"));
    // create succeeds despite the bad values. A signature of the wrong length reads as nullopt,
    // and an executable name with separators fails only when executable_path is asked for.
    auto odd = Bundle::create(dir / "Odd.bundle");
    ASSERT_TRUE(odd.ok()) << odd.error().context();
    EXPECT_EQ(odd->signature(), std::nullopt);
    EXPECT_EQ(odd->executable_path().code(), base::kParamErr);
    EXPECT_EQ(odd->executable_path().error().context(),
              (dir / "Odd.bundle").string() +
                  ": CFBundleExecutable \"../../../bin/sh\" is not a single path component");
}

TEST(Bundle, MainBundleIsFoundFromTheExecutablesRealPath) {
    TempDir dir;
    write_text_file(dir / "App.app/Contents/MacOS/app", "program");
    write_text_file(dir / "App.app/Contents/Info.plist",
                    info_plist("<key>CFBundleIdentifier</key><string>com.corvane.test.app</string>\n"));
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_symlink(dir / "App.app/Contents/MacOS/app", dir / "bin/app");

    // The program is reached through a symlink in bin. The bundle is found from the resolved path,
    // and path() is the canonical App.app.
    auto bundle = Bundle::main_bundle_for_executable(dir / "bin/app");
    ASSERT_TRUE(bundle.ok()) << bundle.error().context();
    EXPECT_EQ(bundle->path(), std::filesystem::canonical(dir / "App.app"));
    EXPECT_EQ(bundle->identifier(), "com.corvane.test.app");

    write_text_file(dir / "Loose/MacOS/tool", "program");
    // A MacOS folder that is not inside Contents does not make a bundle, and the context uses the
    // resolved executable path.
    auto loose = Bundle::main_bundle_for_executable(dir / "Loose/MacOS/tool");
    EXPECT_EQ(loose.code(), base::kFnfErr);
    EXPECT_EQ(loose.error().context(), std::filesystem::canonical(dir / "Loose/MacOS/tool").string() +
                                           ": not inside a bundle's Contents/MacOS folder");

    // A path that does not exist gives kFnfErr.
    auto gone = Bundle::main_bundle_for_executable(dir / "bin/none");
    EXPECT_EQ(gone.code(), base::kFnfErr);

    // The test program itself lies in no bundle.
    EXPECT_EQ(Bundle::main_bundle().code(), base::kFnfErr);
}

} // namespace
} // namespace corvane::cf
