// Helpers shared by the update test kinds.
#pragma once

#include "platform/cf/value.h"
#include "updater/update_test.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater::internal {

inline constexpr const char* kTestSucceeded = " -- Test Succeeded";
inline constexpr const char* kTestFailed = " -- Test Failed";

inline const char* verdict(bool result) {
    return result ? kTestSucceeded : kTestFailed;
}

// Whether the value is a dictionary with exactly one key, `name`.
bool is_test_dictionary(const cf::Value& dictionary, std::string_view name);

// The string at `key_path` in a test dictionary, when there is one.
std::optional<std::string> string_at(const cf::Value& dictionary, std::string_view key_path);

// A string of the installer information file in the session's helper folder, when there is one.
std::optional<std::string> installer_info_string(const TestSession& session, std::string_view key);

} // namespace corvane::updater::internal
