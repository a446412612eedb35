/*
 * Turns test dictionaries into test objects by offering each one to fixed lists of factories. The
 * single-kind makers are tried first, then the AND, OR and NAND group makers, which also receive
 * the diagnostics. test_array_from_array converts a whole array all or nothing.
 */
#include "updater/update_test.h"

#include "cvg/describe.h"
#include "updater/internal/test_kinds.h"

namespace corvane::updater {

std::unique_ptr<UpdateTest> test_from_dictionary(const cf::Value& dictionary, cvg::Diagnostics& diagnostics) {
    using Maker = std::unique_ptr<UpdateTest> (*)(const cf::Value&);
    // Order matters: the first maker that returns a test wins, and the later ones are not tried.
    static constexpr Maker kSingleTests[] = {
        internal::is_install_test,        internal::installer_identifier_test,
        internal::installer_version_test, internal::bundle_identifier_test,
        internal::bundle_version_test,    internal::plist_version_test,
        internal::file_or_folder_test,    internal::string_value_test,
    };
    for (Maker maker : kSingleTests) {
        if (auto test = maker(dictionary))
            return test;
    }
    using GroupMaker = std::unique_ptr<UpdateTest> (*)(const cf::Value&, cvg::Diagnostics&);
    // Group makers are tried only after every single-kind maker has declined.
    static constexpr GroupMaker kGroups[] = {internal::and_test, internal::or_test, internal::nand_test};
    for (GroupMaker maker : kGroups) {
        if (auto test = maker(dictionary, diagnostics))
            return test;
    }
    // Logged at the info level; the caller decides what a missing test means.
    diagnostics.info("Unknown Test dictionary: %s", cvg::describe(dictionary).c_str());
    return nullptr;
}

std::optional<UpdateTestList> test_array_from_array(const cf::Value& array, cvg::Diagnostics& diagnostics) {
    const cf::Array* elements = array.as_array();
    if (elements == nullptr)
        return std::nullopt;
    UpdateTestList tests;
    for (const cf::Value& element : *elements) {
        // One bad element voids the whole array, and tests already built are discarded.
        if (element.as_dictionary() == nullptr) {
            diagnostics.info("Test not a dictionary: %s", cvg::describe(element).c_str());
            return std::nullopt;
        }
        auto test = test_from_dictionary(element, diagnostics);
        // A dictionary that no factory accepts voids the array in the same way.
        if (!test)
            return std::nullopt;
        tests.push_back(std::move(test));
    }
    return tests;
}

} // namespace corvane::updater
