/*
 * Takes a per-user single-instance lock. acquire checks the name, opens or creates the lock file
 * in the runtime folder and checks that it belongs to the user. It then tries a non-blocking write
 * lock, asking the kernel who holds it when refused. hold_single_instance wraps this for a
 * program's main and prints the reason on stderr when no lock is given.
 */
#include "platform/base/instance_lock.h"

#include "platform/base/paths.h"
#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace corvane::base {

namespace {

bool valid_name(std::string_view name) {
    // A name must be 1 to 100 characters and cannot start with a dot, which rules out "." and
    // ".."; the allowed characters exclude '/', so the name stays one path component.
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '-' ||
               character == '_' || character == '.';
    });
}

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of 0 covers the file to its end, however far it grows.
    lock.l_len = 0;
    return lock;
}

} // namespace

Result<InstanceLock::Outcome> InstanceLock::acquire(std::string_view name) {
    if (!valid_name(name))
        return Error(kParamErr, "\"" + std::string(name) + "\" cannot name a lock");
    auto folder = paths::user_runtime_dir();
    if (!folder)
        return folder.error();
    std::filesystem::path path = *folder / (std::string(name) + ".lock");

    // O_NOFOLLOW fails the open on a symbolic link; mode 0600 applies only when the file is
    // created.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return Error(code_for_errno(errno), path.string() + ": cannot be opened");
    struct stat info {};
    // fstat checks the file actually opened, not the path, which may have changed since.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
        return Error(kPermErr, path.string() + ": not a regular file of the user");

    // The holder may end between the refused set and the question, so ask again a few times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        struct flock lock = whole_file(F_WRLCK);
        if (fcntl(fd.get(), F_SETLK, &lock) == 0) {
            const std::string text = std::to_string(getpid()) + "\n";
            // The pid text is written only once the lock is held; a failed truncate or write still
            // returns the lock.
            if (ftruncate(fd.get(), 0) == 0)
                (void)!pwrite(fd.get(), text.data(), text.size(), 0);
            return Outcome(InstanceLock(std::move(fd), std::move(path)));
        }
        // POSIX allows either EAGAIN or EACCES for a lock held by another process.
        if (errno != EAGAIN && errno != EACCES)
            return Error(code_for_errno(errno), path.string() + ": cannot be locked");
        struct flock holder = whole_file(F_WRLCK);
        if (fcntl(fd.get(), F_GETLK, &holder) != 0)
            return Error(code_for_errno(errno), path.string() + ": cannot be examined");
        // F_UNLCK means the holder let go between the two calls, so the loop tries again; ten such
        // races in a row give kIoErr.
        if (holder.l_type != F_UNLCK)
            return Outcome(RunningInstance{holder.l_pid > 0 ? holder.l_pid : 0});
    }
    return Error(kIoErr, path.string() + ": taken and released again and again");
}

std::string already_running_text(const RunningInstance& running) {
    return std::string("already running for this user ") + (running.pid > 0
                                                                ? "(pid " + std::to_string(running.pid) + ")"
                                                                : std::string("(in another process)"));
}

std::optional<InstanceLock> hold_single_instance(std::string_view name, std::string_view who) {
    auto outcome = InstanceLock::acquire(name);
    if (!outcome) {
        // Prints the error's context together with its numeric code.
        std::fprintf(stderr, "%.*s: cannot make sure that no other instance runs: %s (%d)\n",
                     static_cast<int>(who.size()), who.data(), outcome.error().context().c_str(),
                     outcome.code());
        return std::nullopt;
    }
    if (const auto* running = std::get_if<RunningInstance>(&*outcome)) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(who.size()), who.data(),
                     already_running_text(*running).c_str());
        return std::nullopt;
    }
    return std::get<InstanceLock>(std::move(*outcome));
}

} // namespace corvane::base
