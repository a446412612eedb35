// The makers of each update test kind, in the order the factory offers a dictionary to them. Each
// answers nothing when the dictionary is not of its kind or is incomplete.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/value.h"
#include "updater/update_test.h"

#include <memory>

namespace corvane::updater::internal {

// session_tests.cpp
std::unique_ptr<UpdateTest> is_install_test(const cf::Value& dictionary);
std::unique_ptr<UpdateTest> installer_identifier_test(const cf::Value& dictionary);
std::unique_ptr<UpdateTest> installer_version_test(const cf::Value& dictionary);
std::unique_ptr<UpdateTest> bundle_identifier_test(const cf::Value& dictionary);
// version_tests.cpp
std::unique_ptr<UpdateTest> bundle_version_test(const cf::Value& dictionary);
std::unique_ptr<UpdateTest> plist_version_test(const cf::Value& dictionary);
// file_test.cpp
std::unique_ptr<UpdateTest> file_or_folder_test(const cf::Value& dictionary);
// string_value_test.cpp
std::unique_ptr<UpdateTest> string_value_test(const cf::Value& dictionary);
// group_tests.cpp
std::unique_ptr<UpdateTest> and_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics);
std::unique_ptr<UpdateTest> or_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics);
std::unique_ptr<UpdateTest> nand_test(const cf::Value& dictionary, cvg::Diagnostics& diagnostics);

} // namespace corvane::updater::internal
