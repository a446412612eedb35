/*
 * Writes downloaded files into the download folder. `PartialFile::create` opens the folder and
 * makes a hidden temporary file in it with `mkostemp`. `append` writes every byte, retrying on
 * EINTR. `commit` makes the target folders with `create_directory_tree` and renames the temporary
 * file into the deepest one, addressing both ends through directory descriptors. `discard`, which
 * the destructor and the move assignment also run, unlinks the temporary file.
 * `create_directory_tree` walks the existing parts with `openat`, makes the missing ones with
 * `mkdirat`, and logs each step in a fixed sequence of messages.
 */
#include "updater/internal/local_files.h"

#include "updater/ftp_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace corvane::updater::internal {
namespace {

// O_DIRECTORY and O_NOFOLLOW make `openat` fail when a part is a plain file or a symbolic link,
// instead of going through it.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty parts are dropped: "/a//b/" gives {"a", "b"}, and an empty string gives no parts.
std::vector<std::string> split_folder(std::string_view relative_folder) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < relative_folder.size()) {
        size_t slash = relative_folder.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative_folder.size();
        if (slash > start)
            parts.emplace_back(relative_folder.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

} // namespace

// Leaves -1 behind, so a second `reset` or the destructor closes nothing again.
void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

base::Result<UniqueFd> create_directory_tree(int root_fd, const std::filesystem::path& root_path,
                                             std::string_view relative_folder,
                                             cvg::Diagnostics& diagnostics) {
    std::vector<std::string> parts = split_folder(relative_folder);
    // paths[i] is the folder made of the first i parts; paths[0] is the root.
    std::vector<std::string> paths{root_path.string()};
    for (const std::string& part : parts)
        paths.push_back(paths.back() + "/" + part);

    // Open what exists, part by part, never following a link.
    std::vector<UniqueFd> folders;
    // Works on a duplicate, so every entry in `folders` owns its descriptor and the caller's
    // `root_fd` stays open.
    folders.emplace_back(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!folders.back().valid())
        return base::Error(base::kIoErr, "cannot use the download folder");
    enum class Stop { AllExist, Missing, NotAFolder };
    Stop stop = Stop::AllExist;
    for (const std::string& part : parts) {
        int fd = ::openat(folders.back().get(), part.c_str(), kFolderOpenFlags);
        if (fd >= 0) {
            folders.emplace_back(fd);
            continue;
        }
        // Only ENOENT means the part can still be made; any other error, such as a link or a file
        // in the way, counts as NotAFolder.
        stop = errno == ENOENT ? Stop::Missing : Stop::NotAFolder;
        break;
    }
    size_t existing = folders.size() - 1; // parts that exist as folders

    // The log follows the steps of making the tree parent first, one level at a time.
    size_t first_checked = stop == Stop::AllExist  ? parts.size()
                           : stop == Stop::Missing ? existing
                                                   : existing + 1;
    // For parts a/b/c where a exists and b is missing, `existing` and `first_checked` are 1, so
    // this logs root/a/b/c, root/a/b and root/a, deepest first.
    for (size_t level = parts.size() + 1; level-- > first_checked;)
        diagnostics.info("Creating directory tree at path: %s", paths[level].c_str());
    if (stop == Stop::NotAFolder) {
        diagnostics.info("...Exists but isn't a path - Failed.");
        // Logs from the blocking path down to the parent of the deepest folder: for a/b/c/d with a
        // file at a/b, root/a/b and root/a/b/c.
        for (size_t level = existing + 2; level <= parts.size(); ++level)
            diagnostics.info("Failed to create path: %s", paths[level - 1].c_str());
        return base::Error(base::kIoErr, "not a folder: " + paths[existing + 1]);
    }
    diagnostics.info("...Already exists");
    // Each missing part is made inside the descriptor of the one made just before it.
    for (size_t level = existing + 1; level <= parts.size(); ++level) {
        diagnostics.info("Creating directory at path: %s", paths[level].c_str());
        const std::string& part = parts[level - 1];
        int fd = -1;
        // If `mkdirat` fails, EEXIST included, `fd` stays -1 and the tree fails at this level.
        if (::mkdirat(folders.back().get(), part.c_str(), 0777) == 0)
            fd = ::openat(folders.back().get(), part.c_str(), kFolderOpenFlags);
        if (fd < 0) {
            for (size_t above = level + 1; above <= parts.size(); ++above)
                diagnostics.info("Failed to create path: %s", paths[above - 1].c_str());
            return base::Error(base::kIoErr, "cannot make " + paths[level]);
        }
        folders.emplace_back(fd);
    }
    // With no parts, this is the duplicate of the root descriptor.
    return std::move(folders.back());
}

base::Result<PartialFile> PartialFile::create(const std::filesystem::path& root) {
    PartialFile file;
    file.root_path_ = root;
    file.root_ = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!file.root_.valid())
        return base::Error(base::kIoErr, "cannot open the download folder " + root.string());
    // `mkostemp` replaces the X's in `pattern` in place, which is why the name is read back from
    // it below.
    std::string pattern = (root / ".partial-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // The destructor's `discard` finds no temporary name and unlinks nothing; it only closes the
    // root.
    if (fd < 0)
        return base::Error(base::kIoErr, "cannot make a file in " + root.string());
    file.file_ = UniqueFd(fd);
    // Only the bare name is kept: later calls reach the file relative to `root_`.
    file.temporary_name_ = std::filesystem::path(pattern).filename().string();
    return file;
}

PartialFile::~PartialFile() {
    discard();
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    if (this != &other) {
        // Removes the temporary file this object held before taking over the other's.
        discard();
        root_path_ = std::move(other.root_path_);
        root_ = std::move(other.root_);
        file_ = std::move(other.file_);
        temporary_name_ = std::move(other.temporary_name_);
    }
    return *this;
}

base::Status PartialFile::append(std::span<const uint8_t> bytes) {
    if (!file_.valid())
        return base::Error(base::kIoErr, "no file");
    const uint8_t* cursor = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(file_.get(), cursor, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also counts as failure, which keeps the loop from spinning.
        if (written <= 0)
            return base::Error(base::kIoErr, "cannot write " + temporary_name_);
        cursor += written;
        left -= static_cast<size_t>(written);
    }
    return {};
}

base::Status PartialFile::commit(std::string_view relative_path, cvg::Diagnostics& diagnostics) {
    if (!file_.valid())
        return base::Error(base::kIoErr, "no file");
    // For "a/b/f.bin", when the last component is "f.bin", the folder is "a/b/".
    std::string_view name = last_path_component(relative_path);
    std::string_view folder = relative_path.substr(0, relative_path.size() - name.size());
    auto target_folder = create_directory_tree(root_.get(), root_path_, folder, diagnostics);
    if (!target_folder.ok())
        return base::Error(base::kFnfErr, target_folder.error().context());
    // No fsync: the folder is this run's scratch area, and flushing a large file would cost more than its
    // download; the rename is what keeps a half-written file from appearing under its name.
    if (::renameat(root_.get(), temporary_name_.c_str(), target_folder->get(), std::string(name).c_str()) !=
        0)
        return base::Error(base::kIoErr, "cannot write " + std::string(relative_path));
    // Once renamed, the temporary name no longer exists; clearing it keeps `discard` from
    // unlinking anything. If the rename failed, the name is kept and `discard` removes the file
    // later.
    file_.reset();
    temporary_name_.clear();
    return {};
}

void PartialFile::discard() {
    if (!temporary_name_.empty() && root_.valid())
        ::unlinkat(root_.get(), temporary_name_.c_str(), 0);
    temporary_name_.clear();
    file_.reset();
}

} // namespace corvane::updater::internal
