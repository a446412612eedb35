// Descriptions of values for log lines (what the platform's "%@" prints): a string as it stands, a
// number in decimal, a boolean as 1 or 0, no value as "(null)", containers in the old property-list text
// form with four-blank indentation, strings inside containers quoted when they need it.
#pragma once

#include "platform/cf/value.h"

#include <string>

namespace corvane::cvg {

std::string describe(const cf::Value& value);

// "YES" or "NO", as the logs write booleans.
inline const char* yes_no(bool value) {
    return value ? "YES" : "NO";
}

} // namespace corvane::cvg
