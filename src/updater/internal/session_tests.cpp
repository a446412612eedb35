/*
 * Parses and evaluates tests that look at the session: whether this is an install, the installer's
 * identifier and version, and the calling bundle's identifier. Each factory checks the dictionary
 * with `is_test_dictionary`, reads keys with `cvg::find_key` without recursion, and answers
 * nullptr when a required key is missing or has the wrong value class. The two identifier tests
 * share `identifier_keys`. Each `evaluate` compares against a `TestSession` field or
 * `installer_info_string`, then logs its verdict; the version test hands the comparison and its
 * logging to `VersionTester`.
 */
#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "updater/internal/test_dictionary.h"
#include "updater/internal/test_kinds.h"
#include "updater/version_tester.h"

namespace corvane::updater::internal {
namespace {

class IsInstallTest final : public UpdateTest {
public:
    explicit IsInstallTest(bool is_install) : is_install_(is_install) {}

    bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const override {
        // True when the presence of an installer helpers path matches the flag: a flag of false
        // with no path is true.
        bool result = session.installer_helpers_path.has_value() == is_install_;
        diagnostics.info("  Evaluating IsInstall test, isInstall = %s %s", cvg::yes_no(is_install_),
                         verdict(result));
        return result;
    }

private:
    bool is_install_;
};

class InstallerIdentifierTest final : public UpdateTest {
public:
    InstallerIdentifierTest(std::string identifier, bool equals)
        : installer_ident_(std::move(identifier)), equals_(equals) {}

    bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const override {
        bool result = false;
        // Without an installer identifier the test is false whatever `equals_` says, so a
        // not-equal test fails too.
        if (auto identifier = installer_info_string(session, "Identifier"))
            result = (*identifier == installer_ident_) == equals_;
        diagnostics.info("  Evaluating InstallerIdentifier test for ID: %s %s", installer_ident_.c_str(),
                         verdict(result));
        return result;
    }

private:
    std::string installer_ident_;
    bool equals_;
};

class InstallerVersionTest final : public UpdateTest {
public:
    explicit InstallerVersionTest(VersionTester tester) : tester_(std::move(tester)) {}

    bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const override {
        auto version = installer_info_string(session, "Version");
        // A missing version fails at once, without consulting the tester.
        if (!version) {
            diagnostics.info("Evaluating InstallerVersion Test -- Test Failed (version not found)");
            return false;
        }
        diagnostics.info("Evaluating InstallerVersion Test:");
        return tester_.evaluate_with_version(*version, diagnostics);
    }

private:
    VersionTester tester_;
};

class BundleIdentifierTest final : public UpdateTest {
public:
    BundleIdentifierTest(std::string identifier, bool equals)
        : bundle_ident_(std::move(identifier)), equals_(equals) {}

    bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const override {
        bool result = false;
        // As with the installer test, no calling bundle means false in both modes.
        if (session.calling_bundle_identifier)
            result = (bundle_ident_ == *session.calling_bundle_identifier) == equals_;
        diagnostics.info("  Evaluating BundleIdentifier test for ID: %s %s", bundle_ident_.c_str(),
                         verdict(result));
        return result;
    }

private:
    std::string bundle_ident_;
    bool equals_;
};

struct IdentifierKeys {
    std::string identifier;
    // A test without an Equals key matches on equality.
    bool equals = true;
};

std::optional<IdentifierKeys> identifier_keys(const cf::Value& dictionary, std::string_view name) {
    if (!is_test_dictionary(dictionary, name))
        return std::nullopt;
    std::string prefix(name);
    // Looks up "<name>/Identifier", e.g. "BundleIdentifier/Identifier", and requires it to be a
    // string.
    cf::Value identifier =
        cvg::find_key(prefix + "/Identifier", dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    if (identifier.is_null())
        return std::nullopt;
    // Equals is optional: when `number_bool` yields nothing, the test keeps the default of true.
    auto equals = cvg::number_bool(
        cvg::find_key(prefix + "/Equals", dictionary, cvg::ValueClass::Number, cvg::Recursion::No));
    return IdentifierKeys{*identifier.as_string(), equals.value_or(true)};
}

} // namespace

std::unique_ptr<UpdateTest> is_install_test(const cf::Value& dictionary) {
    if (!is_test_dictionary(dictionary, "IsInstall"))
        return nullptr;
    // Unlike the other tests, the IsInstall key holds the flag itself as a number, not a
    // sub-dictionary.
    auto flag =
        cvg::number_bool(cvg::find_key("IsInstall", dictionary, cvg::ValueClass::Number, cvg::Recursion::No));
    if (!flag)
        return nullptr;
    return std::make_unique<IsInstallTest>(*flag);
}

std::unique_ptr<UpdateTest> installer_identifier_test(const cf::Value& dictionary) {
    auto keys = identifier_keys(dictionary, "InstallerIdentifier");
    if (!keys)
        return nullptr;
    return std::make_unique<InstallerIdentifierTest>(std::move(keys->identifier), keys->equals);
}

std::unique_ptr<UpdateTest> installer_version_test(const cf::Value& dictionary) {
    if (!is_test_dictionary(dictionary, "InstallerVersion"))
        return nullptr;
    // InstallerVersion must hold a dictionary; when `from_dictionary` cannot build a tester from
    // it, no test is made.
    auto tester = VersionTester::from_dictionary(
        cvg::find_key("InstallerVersion", dictionary, cvg::ValueClass::Dictionary, cvg::Recursion::No));
    if (!tester)
        return nullptr;
    return std::make_unique<InstallerVersionTest>(std::move(*tester));
}

std::unique_ptr<UpdateTest> bundle_identifier_test(const cf::Value& dictionary) {
    auto keys = identifier_keys(dictionary, "BundleIdentifier");
    if (!keys)
        return nullptr;
    return std::make_unique<BundleIdentifierTest>(std::move(keys->identifier), keys->equals);
}

} // namespace corvane::updater::internal
