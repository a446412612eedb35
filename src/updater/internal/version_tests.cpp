/*
 * Provides the BundleVersion and PlistVersion update tests. Each maker accepts a dictionary with
 * only its own key, takes the path (and for PlistVersion a key name), and hands the whole inner
 * dictionary to VersionTester::from_dictionary; if any part is missing, the dictionary is
 * rejected. At evaluation the test reads a version string from a property list: CFBundleVersion in
 * the bundle's Contents/Info.plist, or the named key in the given file. evaluate_found then either
 * fails with a log line when nothing was read, or lets the tester compare the version.
 */
#include "cvg/key_path.h"
#include "platform/cf/plist_io.h"
#include "updater/internal/test_dictionary.h"
#include "updater/internal/test_kinds.h"
#include "updater/version_tester.h"

namespace corvane::updater::internal {
namespace {

constexpr const char* kVersionNotFound = "  Test Failed (version not found)";

// The string under `key_path` in the property list at `file`, when it reads as a dictionary.
std::optional<std::string> plist_string(const std::filesystem::path& file, std::string_view key_path,
                                        cvg::Recursion recursion) {
    // A read failure or a value that is not a string collapses to nothing, which callers log as
    // version not found.
    auto contents = cf::read_property_list_file(file);
    if (!contents.ok())
        return std::nullopt;
    cf::Value value = cvg::find_key(key_path, *contents, cvg::ValueClass::String, recursion);
    if (value.is_null())
        return std::nullopt;
    return *value.as_string();
}

// A version not found fails the test; a found one is tested.
bool evaluate_found(const VersionTester& tester, const std::optional<std::string>& version,
                    cvg::Diagnostics& diagnostics) {
    // The tester never sees a missing version, so the test fails without any comparison.
    if (!version) {
        diagnostics.info("%s", kVersionNotFound);
        return false;
    }
    return tester.evaluate_with_version(*version, diagnostics);
}

class BundleVersionTest final : public UpdateTest {
public:
    BundleVersionTest(VersionTester tester, std::string bundle_path)
        : tester_(std::move(tester)), bundle_path_(std::move(bundle_path)) {}

    bool evaluate(const TestSession&, cvg::Diagnostics& diagnostics) const override {
        diagnostics.info("  Evaluating BundleVersion test for Bundle: %s:", bundle_path_.c_str());
        // Only the top level of Info.plist is searched, which is where CFBundleVersion sits.
        auto version = plist_string(std::filesystem::path(bundle_path_) / "Contents/Info.plist",
                                    "CFBundleVersion", cvg::Recursion::No);
        return evaluate_found(tester_, version, diagnostics);
    }

private:
    VersionTester tester_;
    std::string bundle_path_;
};

class PlistVersionTest final : public UpdateTest {
public:
    PlistVersionTest(VersionTester tester, std::string plist_path, std::string key_name)
        : tester_(std::move(tester)), plist_path_(std::move(plist_path)), key_name_(std::move(key_name)) {}

    bool evaluate(const TestSession&, cvg::Diagnostics& diagnostics) const override {
        diagnostics.info("  Evaluating PlistVersion test for Plist: %s, Key: %s:", plist_path_.c_str(),
                         key_name_.c_str());
        // The named key is looked up with Recursion::Yes, where the bundle test uses
        // Recursion::No; that flag is the only difference passed to find_key.
        auto version = plist_string(plist_path_, key_name_, cvg::Recursion::Yes);
        return evaluate_found(tester_, version, diagnostics);
    }

private:
    VersionTester tester_;
    std::string plist_path_;
    std::string key_name_;
};

} // namespace

std::unique_ptr<UpdateTest> bundle_version_test(const cf::Value& dictionary) {
    if (!is_test_dictionary(dictionary, "BundleVersion"))
        return nullptr;
    auto path = string_at(dictionary, "BundleVersion/FullPath");
    // The tester is built from the whole BundleVersion dictionary, so its own keys sit beside
    // FullPath. A dictionary it cannot read rejects the test.
    auto tester = VersionTester::from_dictionary(
        cvg::find_key("BundleVersion", dictionary, cvg::ValueClass::Dictionary, cvg::Recursion::No));
    if (!path || !tester)
        return nullptr;
    return std::make_unique<BundleVersionTest>(std::move(*tester), std::move(*path));
}

std::unique_ptr<UpdateTest> plist_version_test(const cf::Value& dictionary) {
    if (!is_test_dictionary(dictionary, "PlistVersion"))
        return nullptr;
    auto path = string_at(dictionary, "PlistVersion/FullPath");
    auto key = string_at(dictionary, "PlistVersion/KeyName");
    auto tester = VersionTester::from_dictionary(
        cvg::find_key("PlistVersion", dictionary, cvg::ValueClass::Dictionary, cvg::Recursion::No));
    // Path, key name and tester are all required.
    if (!path || !key || !tester)
        return nullptr;
    return std::make_unique<PlistVersionTest>(std::move(*tester), std::move(*path), std::move(*key));
}

} // namespace corvane::updater::internal
