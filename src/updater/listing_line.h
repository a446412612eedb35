// The two forms of FTP directory listing lines that the updater reads.
//
//   UNIX     -rw-r--r--   1 owner  group  1234567 Mar  3 12:00 Update 1.2.dmg
//            drwxr-xr-x   2 owner  group     4096 Mar  3 12:00 Old
//   Windows  03-03-06  12:00PM            1234567 Update.dmg
//            03-03-06  12:00PM       <DIR>          Old
//
// Fields are separated by runs of blanks (spaces, tabs, line ends). The name is the rest of the line
// from its first non-blank character up to the first control character (so a carriage return ending
// the line is not part of it); it may hold blanks. A line that does not fit answers nothing; the UNIX
// parser passes over lines of other kinds (links, "total") silently and logs the others, the Windows
// parser logs every line it cannot read (info level). No callbacks.
#pragma once

#include "cvg/diagnostics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updater {

struct ListingLine {
    std::string filename;
    int64_t filesize = 0;
    bool is_directory = false;
};

std::optional<ListingLine> parse_unix_entry(std::string_view line, cvg::Diagnostics& diagnostics);
std::optional<ListingLine> parse_windows_entry(std::string_view line, cvg::Diagnostics& diagnostics);

} // namespace corvane::updater
