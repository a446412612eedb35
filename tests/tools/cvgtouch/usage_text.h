// The usage text of cvgtouch, as the users' documentation gives it.
#pragma once

namespace corvane::test {

// Compared byte for byte with what cvgtouch prints after a command-line error, so every tab, blank
// line and word must match its output exactly. The program tests append this text after the error
// message; the example lines are part of what is compared.
inline constexpr const char* kCvgtouchUsage =
    "Usage: cvgtouch [-r<file>] [-d<time delta>] file ...\n"
    "   Changes the access and modification date/time of the given files to\n"
    "   the current date/time.\n"
    "\t\t-r<relative file>   - If this flag is specified, then the target file(s) is\n"
    "\t\t\t\t\tgiven a date and time equal to the ones for the file\n"
    "\t\t\t\t\tspecified in this parameter.\n"
    "\t\t-d<delta>   - If this flag is specified, then the date/time to be set\n"
    "\t\t\t\t\tto the target file will be adjusted by <delta> seconds.  A\n"
    "\t\t\t\t\tnegative number is allowed\n"
    "\n"
    "\t\t-n  - Only change a file if the new modification date is newer than it's existing date\n"
    "\t\t-o  - Only change a file if the new modification date is older than it's existing date\n"
    "\t\t-v  - Verbose output\n"
    "   Example:\n"
    "\t\tcvgtouch -rfred -d-120 -o charlie\n"
    "\n"
    "   ...charlie will be given a modification date/time 2 minutes before that of fred,\n"
    "   but only if charlie's current modification date is greater than that time.\n"
    "\n";

} // namespace corvane::test
