// The localized texts of a program's bundle, looked up by number in its "Strings" table: a single string
// under "keyStringID_<n>", an item of a string list under "keyStringList_<list>_<item>" (items from 1).
// A lookup whose text is empty, or the key itself (a missing key answers with the key), counts as
// missing. No state; the bundle caches its parsed tables.
#pragma once

#include "platform/cf/bundle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::login_items {

inline constexpr std::string_view kStringsTable = "Strings";

std::optional<std::string> loadString(const cf::Bundle& bundle, std::string_view key, std::string_view table);
std::optional<std::string> loadStringResource(const cf::Bundle& bundle, int number);
std::optional<std::string> loadStrListResource(const cf::Bundle& bundle, int list, int item);

// Items 1, 2, ... of a list, up to the first missing one.
std::vector<std::string> loadStrList(const cf::Bundle& bundle, int list);

} // namespace corvane::login_items
