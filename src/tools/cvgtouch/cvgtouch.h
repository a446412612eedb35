// cvgtouch: sets the access and modification times of files, to the current time or to the times of a
// reference file, optionally shifted by a number of seconds, and optionally only when that makes a file's
// modification time newer (or older) than it is.
//
// `run` is the whole program. It takes the argument vector (the program name first), writes the verbose
// lines to `out` and the usage text and error messages to `err`, and returns the exit code: 0 or one of the
// negative codes below, which the process reports as their low 8 bits (-1 is seen as 255). The first
// failure ends the run; files changed before it keep their new times. Nothing calls back.
//
// The system calls go through `SystemCalls`, so that tests can make the rare failures (the time of day,
// setting times, converting to local time) happen on demand; `main` passes the real ones.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>

namespace corvane::cvgtouch {

enum ExitCode : int {
    kSuccess = 0,
    kBadUsage = -1,        // unknown option or no file name; the usage text is printed
    kCannotReadTimes = -2, // the reference file's or a target file's status could not be read
    kNoTimeOfDay = -3,     // the current time could not be had
    kCannotSetTimes = -4,  // a file's times could not be set
};

struct SystemCalls {
    // stat(2): 0 or -1 with errno set.
    std::function<int(const char* path, struct stat* status)> file_status;
    // gettimeofday(2): 0 or -1 with errno set.
    std::function<int(struct timeval* now)> time_of_day;
    // utimes(2) with the access time first: 0 or -1 with errno set.
    std::function<int(const char* path, const struct timeval times[2])> set_times;
    // The local calendar time of `seconds`; false when it cannot be converted.
    std::function<bool(time_t seconds, struct tm* local)> local_time;
};

SystemCalls real_system_calls();

int run(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
        const SystemCalls& system = real_system_calls());

} // namespace corvane::cvgtouch
