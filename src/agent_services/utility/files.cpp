/*
 * Resolves names within a location to paths, opens only regular files as raw descriptors, and
 * provides whole-buffer reads and writes and an all-or-nothing copy. Every public call that takes
 * a name runs it through check_name before building a path. open_file and file_exists also go
 * through locate, which may fall back to the preferences folder of any user when the search is on,
 * while delete_file and create_file act only inside the location's directory. copy_file writes
 * into a temporary file that is renamed over the target only after its data is synced.
 */
#include "agent_services/utility/files.h"

#include "platform/base/paths.h"
#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::agent_services {
namespace {

using base::Error;
using base::Result;
using base::Status;

// Callers pass an errno captured before any other call, as open_regular does before close, so the
// code matches the real failure.
Error failure(int error, const std::filesystem::path& path, std::string_view what) {
    return Error(base::code_for_errno(error), path.string() + ": " + std::string(what));
}

Status check_name(std::string_view name) {
    // An empty name is refused here rather than resolving to the directory itself.
    if (name.empty() || name.size() > kMaxFileNameBytes)
        return Error(base::kParamErr, "a file name must have 1 to 255 bytes");
    if (name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return Error(base::kParamErr, "a file name must be a single path component");
    return {};
}

// Closes the descriptor when it leaves scope, so copy_file's early returns do not leak its input.
class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

// Opens without blocking (a FIFO would wait for a peer) and keeps only regular files.
Result<int> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    // O_NONBLOCK keeps open from waiting on a FIFO before fstat can reject it; O_CLOEXEC keeps the
    // descriptor from passing across exec.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0)
        return failure(errno, path, "cannot be opened");
    struct stat info {};
    // The type is checked on the open descriptor, so the file examined is the one that is kept.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error(base::kFnfErr, path.string() + ": not a regular file");
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored, so later reads and writes wait for data instead of failing with
    // EAGAIN.
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        return failure(error, path, "cannot be set up");
    }
    return fd;
}

bool names_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where `open_file` looks: the location, then (only when nothing is there) the system folders.
Result<std::filesystem::path> locate(std::string_view name, const sfilepath& location) {
    CORVANE_TRY(check_name(name));
    std::filesystem::path path = location.directory / name;
    if (location.search == SystemFolderSearch::On) {
        struct stat info {};
        // Only a missing entry triggers the fallback; lstat does not follow links, so a dangling
        // link counts as present, and other errors such as EACCES keep the local path.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            std::filesystem::path system = base::paths::any_user_preferences_dir() / name;
            // When the fallback is missing too, the local path is returned and the later open
            // reports its own error.
            if (::lstat(system.c_str(), &info) == 0)
                return system;
        }
    }
    return path;
}

Result<int> open_existing(std::string_view name, const sfilepath& location, int flags) {
    auto path = locate(name, location);
    if (!path.ok())
        return path.error();
    return open_regular(*path, flags);
}

// Loops until count bytes arrive, retrying on EINTR; a short result means end of file, and a read
// error gives -1 even after partial progress.
int64_t read_fully(int fd, uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, buffer + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t write_fully(int fd, const uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, buffer + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, since the loop would otherwise make no progress.
        if (put <= 0)
            return -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

// The copy's temporary file; removed unless it was renamed into place.
class TemporaryCopy {
public:
    TemporaryCopy() = default;
    ~TemporaryCopy() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    Status create(const std::filesystem::path& directory) {
        // mkostemp replaces the six X's with a unique suffix and creates the file exclusively;
        // placing it in the target's directory keeps the later rename within one filesystem.
        std::string pattern = (directory / ".corvane-copy-XXXXXX").string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0)
            return failure(errno, directory, "cannot hold a new file");
        // path_ is set only after creation succeeds, so the destructor unlinks only a file this
        // object made.
        path_ = pattern;
        return {};
    }

    [[nodiscard]] int fd() const { return fd_; }

    Status commit(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0)
            return failure(errno, path_, "cannot be written");
        // fd_ is cleared before close, so the destructor never closes the descriptor again, even
        // when close fails.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return failure(errno, path_, "cannot be written");
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return failure(errno, target, "cannot be replaced");
        // Clearing the path stops the destructor from unlinking the file, which now is the target.
        path_.clear();
        return {};
    }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace

Result<sfilepath> make_new_filepath() {
    std::error_code error;
    // The non-throwing overload turns an unreadable working directory into kIoErr.
    auto directory = std::filesystem::current_path(error);
    if (error)
        return Error(base::kIoErr, "the current directory cannot be read");
    return sfilepath{directory, SystemFolderSearch::Off};
}

Result<sfilepath> get_prefs_filepath() {
    const auto directory = base::paths::user_preferences_dir();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The is_directory check also requires that whatever exists at that path is a directory.
    if (error || !std::filesystem::is_directory(directory))
        return Error(base::kIoErr, directory.string() + ": cannot be created");
    return sfilepath{directory, SystemFolderSearch::On};
}

bool file_exists(std::string_view name, const sfilepath& location) {
    auto path = locate(name, location);
    // stat follows links, so a link to a regular file counts as existing.
    return path.ok() && names_regular_file(*path);
}

Status delete_file(std::string_view name, const sfilepath& location) {
    CORVANE_TRY(check_name(name));
    const auto path = location.directory / name;
    if (::unlink(path.c_str()) != 0)
        return failure(errno, path, "cannot be deleted");
    return {};
}

Status create_file(std::string_view name, const sfilepath& location, ExistingFile existing) {
    CORVANE_TRY(check_name(name));
    const auto path = location.directory / name;
    int flags = O_WRONLY | O_CREAT;
    if (existing == ExistingFile::Replace) {
        // ENOENT is ignored because a missing file is already the wanted state; O_EXCL then fails
        // if another file appeared in between.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return failure(errno, path, "cannot be replaced");
        flags |= O_EXCL;
    }
    // The process umask further reduces 0666. With Keep there is no O_TRUNC, so an existing file's
    // data stays.
    auto fd = open_regular(path, flags, 0666);
    if (!fd.ok())
        return fd.error();
    // The descriptor is only needed to create the file, so it is closed at once.
    if (::close(*fd) != 0)
        return failure(errno, path, "cannot be created");
    return {};
}

FileRef open_file(std::string_view name, const sfilepath& location, Permission permission) {
    int flags = O_RDONLY;
    // Any value other than Write or ReadWrite opens read-only.
    if (permission == Permission::Write)
        flags = O_WRONLY;
    else if (permission == Permission::ReadWrite)
        flags = O_RDWR;
    auto fd = open_existing(name, location, flags);
    // The error detail is dropped; callers see only kNoFile.
    return fd.ok() ? *fd : kNoFile;
}

Status close_file(FileRef file) {
    // kNoFile and any other negative reference are refused without calling close.
    if (file < 0)
        return Error(base::kParamErr, "not an open file");
    // Linux releases the descriptor even when close reports EINTR.
    if (::close(file) != 0 && errno != EINTR)
        return Error(base::code_for_errno(errno), "closing failed");
    return {};
}

int64_t read_file(FileRef file, std::span<uint8_t> buffer) {
    if (file < 0)
        return -1;
    return read_fully(file, buffer.data(), buffer.size());
}

int64_t write_file(FileRef file, std::span<const uint8_t> buffer) {
    if (file < 0)
        return -1;
    return write_fully(file, buffer.data(), buffer.size());
}

Status copy_file(std::string_view source_name, const sfilepath& source, std::string_view target_name,
                 const sfilepath& target) {
    // The target name is checked up front because it is joined to the directory only at commit,
    // after all the data is copied.
    CORVANE_TRY(check_name(target_name));
    // A link or someone else's file in the user's folder is not the user's data to copy.
    auto input = open_existing(source_name, source, O_RDONLY | O_NOFOLLOW);
    if (!input.ok())
        return input.error();
    FileCloser input_closer(*input);
    struct stat info {};
    if (::fstat(*input, &info) != 0)
        return Error(base::kIoErr, std::string(source_name) + ": cannot be examined");
    // The owner is read from the open descriptor, so the file checked is the one being read.
    if (info.st_uid != ::geteuid())
        return Error(base::kPermErr, std::string(source_name) + ": not owned by the user; not copied");

    TemporaryCopy copy;
    CORVANE_TRY(copy.create(target.directory));
    // Masking with 0777 carries over only the permission bits, dropping setuid, setgid and sticky.
    if (::fchmod(copy.fd(), info.st_mode & 0777) != 0)
        return failure(errno, target.directory, "cannot take the copy's permissions");

    std::vector<uint8_t> chunk(kCopyChunkBytes);
    for (;;) {
        // With 30000-byte chunks, a 70000-byte file reads 30000, 30000 and 10000, then 0 ends the
        // loop.
        const int64_t got = read_fully(*input, chunk.data(), chunk.size());
        if (got < 0)
            return Error(base::kIoErr, std::string(source_name) + ": cannot be read");
        if (got == 0)
            break;
        // On any early return, the TemporaryCopy destructor closes and unlinks the partial file,
        // leaving the target untouched.
        if (write_fully(copy.fd(), chunk.data(), static_cast<size_t>(got)) != got)
            return Error(base::kIoErr, target.directory.string() + ": the copy cannot be written");
    }
    // A failure inside commit before the rename also leaves the temporary file for the destructor
    // to remove.
    return copy.commit(target.directory / target_name);
}

} // namespace corvane::agent_services
