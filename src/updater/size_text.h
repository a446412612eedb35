// File sizes as the updater shows them, in decimal units from the program's string table:
//   below 1000 bytes (or negative)  "keySizeUnderOneKilo"
//   below 1000000                   "keySizeInKilo" with the whole kilobytes
//   from 1000000                    "keySizeInMegs" with the whole megabytes and the tenths digit
// Without a string table (no main window) the text is " ".
#pragma once

#include "platform/cf/strings_table.h"

#include <cstdint>
#include <string>

namespace corvane::updater {

std::string size_text(int64_t bytes, const cf::StringsTable* texts);

} // namespace corvane::updater
