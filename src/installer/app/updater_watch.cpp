/*
 * Tells whether the updater is running by opening its per-user lock file and asking with F_GETLK
 * about a write lock that would conflict. This only reports a lock and never takes one. A missing
 * runtime folder, a missing or unopenable file, or a file that is not regular all mean "not
 * running".
 */
#include "installer/app/updater_watch.h"

#include "platform/base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::installer {

bool lock_file_is_held(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from waiting on a fifo. The fstat
    // check then admits only a regular file.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool held = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 0;
        held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    ::close(fd);
    return held;
}

bool LockUpdaterWatch::updater_running() {
    auto runtime = base::paths::user_runtime_dir();
    if (!runtime.ok())
        return false;
    return lock_file_is_held(*runtime / (name_ + ".lock"));
}

} // namespace corvane::installer
