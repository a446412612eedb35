// Files written into the download folder. Everything below the folder is reached from the folder's own
// descriptor, one part at a time, without following links, so a name from the server can neither
// leave the folder nor be redirected by a link planted in it. A file arrives in a hidden temporary file
// in the folder and is renamed onto its name when complete (replacing what was there), so a failed or
// cancelled load leaves no partial file behind.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvane::updater::internal {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// Makes the folders of `relative_folder` (may be empty: the root itself) below the folder open as
// `root_fd` at `root_path`, logging each step. Answers the deepest folder's descriptor, or kIoErr.
base::Result<UniqueFd> create_directory_tree(int root_fd, const std::filesystem::path& root_path,
                                             std::string_view relative_folder, cvg::Diagnostics& diagnostics);

// One file being received.
class PartialFile {
public:
    // A new temporary file in `root` (the download folder). kIoErr when it cannot be made.
    static base::Result<PartialFile> create(const std::filesystem::path& root);
    PartialFile() = default;
    ~PartialFile();
    PartialFile(PartialFile&& other) noexcept = default;
    PartialFile& operator=(PartialFile&& other) noexcept;

    [[nodiscard]] bool is_open() const { return file_.valid(); }
    base::Status append(std::span<const uint8_t> bytes);
    // Moves the file to `relative_path` below the root, making its folders first. The status is the
    // step that failed: kFnfErr the folders, kIoErr the file itself.
    base::Status commit(std::string_view relative_path, cvg::Diagnostics& diagnostics);
    // Removes the temporary file.
    void discard();

private:
    std::filesystem::path root_path_;
    UniqueFd root_;
    UniqueFd file_;
    std::string temporary_name_;
};

} // namespace corvane::updater::internal
