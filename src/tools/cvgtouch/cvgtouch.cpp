/*
 * Parses the leading options, takes the new times from the reference file's status or from the
 * current time, shifts their whole seconds by the delta, then walks the target files in order,
 * reading each one's status and setting both times unless the newer or older test skips it.
 * parse_options records in Options where the file names begin, and run reads every other choice
 * from there. NewTimes holds the one access and modification pair that is applied to every target.
 * All system access goes through the SystemCalls passed to run, and each failure returns at once
 * with its exit code after a message on err.
 */
#include "tools/cvgtouch/cvgtouch.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>

namespace corvane::cvgtouch {
namespace {

// Written to err after the message for an unknown option or a missing file name.
constexpr const char* kUsage =
    "Usage: cvgtouch [-r<file>] [-d<time delta>] file ...\n"
    "   Changes the access and modification date/time of the given files to\n"
    "   the current date/time.\n"
    "\t\t-r<relative file>   - If this flag is specified, then the target file(s) is\n"
    "\t\t\t\t\tgiven a date and time equal to the ones for the file\n"
    "\t\t\t\t\tspecified in this parameter.\n"
    "\t\t-d<delta>   - If this flag is specified, then the date/time to be set\n"
    "\t\t\t\t\tto the target file will be adjusted by <delta> seconds.  A\n"
    "\t\t\t\t\tnegative number is allowed\n\n"
    "\t\t-n  - Only change a file if the new modification date is newer than it's existing date\n"
    "\t\t-o  - Only change a file if the new modification date is older than it's existing date\n"
    "\t\t-v  - Verbose output\n"
    "   Example:\n"
    "\t\tcvgtouch -rfred -d-120 -o charlie\n\n"
    "   ...charlie will be given a modification date/time 2 minutes before that of fred,\n"
    "   but only if charlie's current modification date is greater than that time.\n\n";

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January); time_line checks both ranges before
// indexing.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    // A va_list is used up by one pass, so the measuring vsnprintf works on a copy and the
    // original stays for the real write.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    // A negative length, which signals an encoding error, gives an empty string.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    va_end(arguments);
    return text;
}

struct Options {
    std::optional<std::string> reference_file;
    std::optional<long> delta;
    bool only_if_newer = false;
    bool only_if_older = false;
    bool verbose = false;
    // Index into the argument vector of the first file name; every argument from there on is a
    // target, even one that begins with '-'.
    size_t first_file = 0;
};

// Access time first, modification time second, as the set-times call takes them.
struct NewTimes {
    // Both members start zeroed, and run overwrites both from the reference file or the time of
    // day before any use.
    timeval times[2] = {};
    timeval& access() { return times[0]; }
    timeval& modification() { return times[1]; }
};

// A signed decimal number at the start of the text (after blanks); no digits read as 0. A number out of
// range saturates instead of wrapping.
long parse_delta(const std::string& text) {
    // Parsing stops at the first non-digit, so -d12x means 12.
    return std::strtol(text.c_str(), nullptr, 10);
}

time_t add_seconds(time_t seconds, long delta) {
    time_t sum = 0;
    // On overflow the sign of delta tells which end was passed: the largest time_t plus 1 gives
    // the largest time_t, and the smallest minus 1 gives the smallest.
    if (__builtin_add_overflow(seconds, delta, &sum))
        return delta < 0 ? std::numeric_limits<time_t>::min() : std::numeric_limits<time_t>::max();
    return sum;
}

// The label and the local date in the fixed 24-character form with its line feed; the time of day alone
// when the date cannot be had.
std::string time_line(const char* label, time_t seconds, const SystemCalls& system) {
    struct tm local {};
    // The range checks keep a bad tm from indexing past the name tables.
    if (system.local_time(seconds, &local) && local.tm_wday >= 0 && local.tm_wday < 7 && local.tm_mon >= 0 &&
        local.tm_mon < 12) {
        // %3d pads the day of month to three characters, so day 5 prints as two spaces and 5 after
        // the month name; the year is widened to long long before 1900 is added.
        return format("%s%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", label, kDayNames[local.tm_wday],
                      kMonthNames[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<long long>(local.tm_year) + 1900);
    }
    // Derived from the raw count of seconds, so for a non-negative count it is the UTC time of
    // day, not local time; 3725 gives 01:02:05.
    const long hours = static_cast<long>((seconds / 3600) % 24);
    const long minutes = static_cast<long>((seconds / 60) % 60);
    const long rest = static_cast<long>(seconds % 60);
    return format("%s <unknown date> %.2ld:%.2ld:%.2ld\n", label, hours, minutes, rest);
}

// Parses the options in front of the file names; returns the exit code on bad usage.
std::optional<int> parse_options(std::span<const std::string> arguments, Options& options,
                                 std::ostream& err) {
    // Starts at 1 to skip the program name; scanning stops at the first argument that is empty or
    // lacks a leading '-', which becomes the first file name.
    size_t index = 1;
    for (; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument.empty() || argument[0] != '-')
            break;
        // A lone "-" gives '\0' and so falls to the invalid-parameter case.
        const char letter = argument.size() > 1 ? argument[1] : '\0';
        switch (letter) {
        case 'r':
            // The value is glued to the letter: -rfred names fred, and a bare -r names an empty
            // path; a repeated option keeps its last value.
            options.reference_file = argument.substr(2);
            break;
        case 'd':
            options.delta = parse_delta(argument.substr(2));
            break;
        case 'n':
            options.only_if_newer = true;
            break;
        case 'o':
            options.only_if_older = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        default:
            err << format("Invalid parameter: %s\n", argument.c_str()) << kUsage;
            return kBadUsage;
        }
    }
    // Reached when only options, or nothing at all, follow the program name. For cvgtouch -rfred
    // -d-120 -o charlie the loop leaves index at 4, which is charlie.
    if (index == arguments.size()) {
        err << "No filename specified\n" << kUsage;
        return kBadUsage;
    }
    options.first_file = index;
    return std::nullopt;
}

} // namespace

SystemCalls real_system_calls() {
    SystemCalls calls;
    calls.file_status = [](const char* path, struct stat* status) { return ::stat(path, status); };
    calls.time_of_day = [](struct timeval* now) { return ::gettimeofday(now, nullptr); };
    calls.set_times = [](const char* path, const struct timeval times[2]) { return ::utimes(path, times); };
    // localtime_r reports failure with a null result, which becomes false here.
    calls.local_time = [](time_t seconds, struct tm* local) {
        return ::localtime_r(&seconds, local) != nullptr;
    };
    return calls;
}

int run(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
        const SystemCalls& system) {
    Options options;
    if (auto failed = parse_options(arguments, options, err))
        return *failed;

    NewTimes new_times;
    if (options.reference_file) {
        const char* path = options.reference_file->c_str();
        struct stat status {};
        const int result = system.file_status(path, &status);
        if (result != 0) {
            // errno is saved before the stream writes, which could change it.
            const int error = errno;
            err << format("cvgtouch: Unable to get times from relative file: %s, with return=%d, errno=%d\n",
                          path, result, error);
            return kCannotReadTimes;
        }
        // stat gives nanoseconds and utimes takes microseconds, so 1500000 ns becomes 1500; any
        // fraction below a microsecond is dropped.
        new_times.access() = {status.st_atim.tv_sec, status.st_atim.tv_nsec / 1000};
        new_times.modification() = {status.st_mtim.tv_sec, status.st_mtim.tv_nsec / 1000};
        if (options.verbose)
            out << format("Relative File: %s\n", path);
    } else {
        timeval now{};
        const int result = system.time_of_day(&now);
        if (result != 0) {
            const int error = errno;
            err << format("cvgtouch: gettimeofday() failed with return=%d, errno=%d\n", result, error);
            return kNoTimeOfDay;
        }
        new_times.access() = now;
        new_times.modification() = now;
        if (options.verbose)
            out << "Using time of day\n";
    }
    // Printed before the delta is applied, so verbose output shows both the base times and the
    // shifted times.
    if (options.verbose) {
        out << time_line("Access Time: ", new_times.access().tv_sec, system)
            << time_line("Modification Time: ", new_times.modification().tv_sec, system);
    }

    if (options.delta) {
        // Only the seconds move; the microseconds from the reference file or the clock stay as
        // they were.
        new_times.access().tv_sec = add_seconds(new_times.access().tv_sec, *options.delta);
        new_times.modification().tv_sec = add_seconds(new_times.modification().tv_sec, *options.delta);
        if (options.verbose) {
            out << format("Delta: %ld\n", *options.delta)
                << time_line("Access Time with Delta: ", new_times.access().tv_sec, system)
                << time_line("Modification Time with Delta: ", new_times.modification().tv_sec, system);
        }
    }

    for (size_t index = options.first_file; index < arguments.size(); ++index) {
        const char* path = arguments[index].c_str();
        struct stat status {};
        // Each target's status is read first, so a target that does not exist stops the run with
        // kCannotReadTimes instead of being created, and earlier targets stay changed.
        const int result = system.file_status(path, &status);
        if (result != 0) {
            const int error = errno;
            err << format("cvgtouch: Unable to get times from target file: %s, with return=%d, errno=%d\n",
                          path, result, error);
            return kCannotReadTimes;
        }
        if (options.verbose) {
            out << format("Checking target file %s:\n", path)
                << time_line("   Access Time: ", new_times.access().tv_sec, system)
                << time_line("   Modification Time: ", new_times.modification().tv_sec, system);
        }
        // Both tests compare whole seconds of the modification time only. With -n, an existing
        // 1000 and a wanted 880 skip the file because 1000 >= 880; with -o the same pair is
        // changed because 880 >= 1000 is false. Equal seconds are skipped by either test.
        const time_t existing = status.st_mtim.tv_sec;
        const time_t wanted = new_times.modification().tv_sec;
        if (options.only_if_newer && existing >= wanted) {
            if (options.verbose)
                out << "   New time is not newer than existing time, skipping target file\n";
            continue;
        }
        if (options.only_if_older && wanted >= existing) {
            if (options.verbose)
                out << "   New time is not older than existing time, skipping target file\n";
            continue;
        }
        if (options.verbose)
            out << format("Modifying target file: %s\n", path);
        // Both times go in one call, access first, as NewTimes lays them out.
        const int set_result = system.set_times(path, new_times.times);
        if (set_result != 0) {
            const int error = errno;
            err << format("cvgtouch: gettimeofday() failed on file %s, with return=%d, errno=%d\n", path,
                          set_result, error);
            return kCannotSetTimes;
        }
    }
    return kSuccess;
}

} // namespace corvane::cvgtouch
