/*
 * Checks whether a path exists as a file or as a folder and, for a file, whether its MD5 matches.
 * file_or_folder_test reads FullPath, IsFolder and MD5 from a FileTest dictionary and builds a
 * FileOrFolderTest. evaluate resolves links, stats the result, compares its kind and then checks
 * the digest, logging the first step that fails.
 */
#include "cvg/describe.h"
#include "cvg/key_path.h"
#include "cvg/md5.h"
#include "updater/internal/test_dictionary.h"
#include "updater/internal/test_kinds.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvane::updater::internal {
namespace {

// The path with its links resolved. A path that does not exist resolves to itself, so that the
// existence check, not the resolution, reports it.
std::optional<std::string> resolve_links(const std::string& path) {
    // An empty path cannot be resolved, so the test fails.
    if (path.empty())
        return std::nullopt;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return std::string(resolved);
    // Any other realpath error, such as a permission failure, makes resolution fail.
    if (errno == ENOENT || errno == ENOTDIR)
        return path;
    return std::nullopt;
}

class FileOrFolderTest final : public UpdateTest {
public:
    FileOrFolderTest(std::string full_path, bool is_folder, std::optional<std::string> md5)
        : full_path_(std::move(full_path)), md5_(std::move(md5)), is_folder_(is_folder) {}

    bool evaluate(const TestSession&, cvg::Diagnostics& diagnostics) const override {
        diagnostics.info("Evaluating FileTest for File: %s, isFolder=%s md5=%s", full_path_.c_str(),
                         cvg::yes_no(is_folder_), md5_ ? md5_->c_str() : "(null)");
        auto resolved = resolve_links(full_path_);
        if (!resolved) {
            diagnostics.info("  Failed resolving symlinks");
            return false;
        }
        struct stat info {};
        if (::stat(resolved->c_str(), &info) != 0) {
            diagnostics.info("  Failed existance check");
            return false;
        }
        // A folder where a file is expected, or the reverse, fails even when no MD5 is given.
        if (S_ISDIR(info.st_mode) != is_folder_) {
            diagnostics.info("  Failed folder/not folder check");
            return false;
        }
        // The digest is only checked for files; one given together with IsFolder is ignored.
        if (!md5_ || is_folder_)
            return true;
        if (cvg::check_md5(*md5_, *resolved, diagnostics))
            return true;
        diagnostics.info("  Failed MD5 Check");
        return false;
    }

private:
    std::string full_path_;
    std::optional<std::string> md5_;
    bool is_folder_;
};

} // namespace

std::unique_ptr<UpdateTest> file_or_folder_test(const cf::Value& dictionary) {
    // A dictionary that is not a FileTest, or has no string FullPath, gives no test at all rather
    // than a failing one.
    if (!is_test_dictionary(dictionary, "FileTest"))
        return nullptr;
    cf::Value path =
        cvg::find_key("FileTest/FullPath", dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    if (path.is_null())
        return nullptr;
    // A missing or non-numeric IsFolder counts as a file.
    auto is_folder = cvg::number_bool(
        cvg::find_key("FileTest/IsFolder", dictionary, cvg::ValueClass::Number, cvg::Recursion::No));
    cf::Value md5 = cvg::find_key("FileTest/MD5", dictionary, cvg::ValueClass::String, cvg::Recursion::No);
    return std::make_unique<FileOrFolderTest>(*path.as_string(), is_folder.value_or(false),
                                              md5.is_null() ? std::nullopt : std::optional(*md5.as_string()));
}

} // namespace corvane::updater::internal
