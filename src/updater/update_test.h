// The tests that decide whether an update applies to this machine: test dictionaries from the update
// information file turned into test objects, evaluated against the machine and the session.
//
// A test dictionary has exactly one key, the test's name ("IsInstall", "InstallerIdentifier",
// "InstallerVersion", "BundleIdentifier", "BundleVersion", "PlistVersion", "FileTest", "StringValue",
// "AND", "OR", "NAND"); its other keys are paths below it ("FileTest/FullPath"). A value of the wrong type
// counts as absent.
//
// Tests never fail loudly: whatever cannot be read makes the test false, with a log line. A dictionary
// that no test accepts makes its whole group (and so the update) unusable: the factories answer nothing.
// Every evaluation writes its lines at the info level. Tests hold no references; they are plain values
// owned by whoever made them. No callbacks.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/value.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::updater {

// What the tests read of the updater's session.
struct TestSession {
    // The folder of the installer's helper items, when the installer started the updater.
    std::optional<std::filesystem::path> installer_helpers_path;
    // The bundle identifier of the preference pane that started the updater.
    std::optional<std::string> calling_bundle_identifier;
};

// The installer information file in the helper folder.
inline constexpr const char* kInstallerInfoFileName = "CVGInfo.plist";

class UpdateTest {
public:
    virtual ~UpdateTest() = default;
    [[nodiscard]] virtual bool evaluate(const TestSession& session, cvg::Diagnostics& diagnostics) const = 0;
};

using UpdateTestList = std::vector<std::unique_ptr<UpdateTest>>;

// Offers the dictionary to the test kinds in their fixed order and answers the first test made; logs
// "Unknown Test dictionary: ..." and answers nothing when none accepts it.
std::unique_ptr<UpdateTest> test_from_dictionary(const cf::Value& dictionary, cvg::Diagnostics& diagnostics);

// One test per element of an array of test dictionaries; nothing when an element is not a dictionary
// (logged) or yields no test, or when `array` is not an array.
std::optional<UpdateTestList> test_array_from_array(const cf::Value& array, cvg::Diagnostics& diagnostics);

// An AND group of the given tests: how an update's "Checks" are evaluated.
std::unique_ptr<UpdateTest> make_and_test(UpdateTestList tests);

} // namespace corvane::updater
