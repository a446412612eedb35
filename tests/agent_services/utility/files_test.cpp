/*
 * Exercises the name-plus-location file helpers against a real temporary directory. Each TEST_F
 * gets a fresh TempDir and a location over it with system-folder search off. The tests set up
 * files with std::filesystem or POSIX calls, drive create, open, read, write, close, delete and
 * copy through the helpers, then inspect the directory directly to confirm exactly what changed.
 * Rejected names, non-regular files and failed copies are checked to leave the directory as it
 * was. The search tests place files in the preferences system folder to show which calls look
 * there.
 */
#include "agent_services/utility/files.h"
#include "platform/base/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::agent_services {
namespace {

namespace fs = std::filesystem;
using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;

// Returns the entry names of one directory, sorted so that comparisons with a fixed list do not
// depend on the order the filesystem yields them.
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a handle to its end through a 7-byte buffer, so a 16-byte file takes reads of 7, 7 and 2
// bytes before a read of 0. A negative result also ends the loop, after failing the EXPECT.
std::string read_all(FileRef file) {
    std::string text;
    std::vector<uint8_t> buffer(7);
    for (;;) {
        const int64_t got = read_file(file, buffer);
        EXPECT_GE(got, 0);
        if (got <= 0)
            return text;
        text.append(buffer.begin(), buffer.begin() + got);
    }
}

class Files : public ::testing::Test {
protected:
    TempDir dir_;
    // Built from dir_, so it must stay declared after dir_, because members initialise in
    // declaration order.
    sfilepath here_{dir_.path(), SystemFolderSearch::Off};
};

TEST_F(Files, NamesNeverLeaveTheirLocation) {
    fs::create_directory(dir_ / "inner");
    const sfilepath inner{dir_ / "inner", SystemFolderSearch::Off};
    write_text_file(dir_ / "outside", "keep");
    // Each name either names no file or reaches outside inner. The cases are the empty name, the
    // dot entries, any slash, an absolute path, a trailing slash, a 9-byte name with an embedded
    // NUL that a C call would read as "outside", and a 256-byte name.
    const std::string cases[] = {
        "",
        ".",
        "..",
        "../outside",
        "a/b",
        "/etc/passwd",
        "x/",
        std::string("outside\0x", 9),
        std::string(256, 'n'),
    };
    for (const auto& name : cases) {
        EXPECT_EQ(create_file(name, inner, ExistingFile::Replace).code(), base::kParamErr) << name;
        EXPECT_EQ(delete_file(name, inner).code(), base::kParamErr) << name;
        EXPECT_EQ(open_file(name, inner, Permission::Read), kNoFile) << name;
        EXPECT_FALSE(file_exists(name, inner)) << name;
        // Copy is checked with the bad name first as target and then as source.
        EXPECT_EQ(copy_file("outside", here_, name, inner).code(), base::kParamErr) << name;
        EXPECT_EQ(copy_file(name, inner, "copy", here_).code(), base::kParamErr) << name;
    }
    // Nothing outside was overwritten, nothing was made in inner and no stray entry appeared
    // beside them.
    EXPECT_EQ(read_text_file(dir_ / "outside"), "keep");
    EXPECT_TRUE(fs::is_empty(dir_ / "inner"));
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"inner", "outside"}));

    // 255 bytes is accepted, so the limit falls between this and the 256-byte case above.
    const std::string longest(255, 'n');
    EXPECT_TRUE(create_file(longest, inner, ExistingFile::Replace).ok());
    EXPECT_TRUE(file_exists(longest, inner));
}

TEST_F(Files, CreateWriteReadAndDelete) {
    ASSERT_TRUE(create_file("data", here_, ExistingFile::Replace).ok());
    FileRef out = open_file("data", here_, Permission::Write);
    ASSERT_NE(out, kNoFile);
    const std::string text = "sixteen bytes!!\n";
    // The text is exactly 16 bytes, counting the newline.
    EXPECT_EQ(write_file(out, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), 16);
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(read_file(out, buffer), -1) << "opened for writing only";
    EXPECT_TRUE(close_file(out).ok());

    FileRef in = open_file("data", here_, Permission::Read);
    ASSERT_NE(in, kNoFile);
    EXPECT_EQ(read_all(in), text) << "a short last read is not an error";
    // Once the end is reached, reading keeps returning 0 rather than -1.
    EXPECT_EQ(read_file(in, buffer), 0);
    EXPECT_EQ(write_file(in, buffer), -1) << "opened for reading only";
    EXPECT_TRUE(close_file(in).ok());
    EXPECT_EQ(close_file(kNoFile).code(), base::kParamErr);

    // Keep leaves an existing file untouched and still reports success, while Replace truncates
    // it.
    EXPECT_TRUE(create_file("data", here_, ExistingFile::Keep).ok());
    EXPECT_EQ(read_text_file(dir_ / "data"), text) << "keep leaves the contents";
    EXPECT_TRUE(create_file("data", here_, ExistingFile::Replace).ok());
    EXPECT_EQ(read_text_file(dir_ / "data"), "") << "replace starts afresh";

    EXPECT_TRUE(delete_file("data", here_).ok());
    EXPECT_FALSE(file_exists("data", here_));
    // A second delete reports a missing file rather than success.
    EXPECT_EQ(delete_file("data", here_).code(), base::kFnfErr);
    EXPECT_EQ(open_file("data", here_, Permission::ReadWrite), kNoFile);
}

TEST_F(Files, OnlyRegularFilesAreOpenedAndAFifoDoesNotBlock) {
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder");
    // A plain open for reading blocks on a FIFO until a writer appears, so finishing this loop
    // shows open_file returns without waiting. Neither the FIFO nor the folder counts as an
    // existing file.
    for (const char* name : {"pipe", "folder"}) {
        EXPECT_EQ(open_file(name, here_, Permission::Read), kNoFile) << name;
        EXPECT_FALSE(file_exists(name, here_)) << name;
    }
    // Replace does not remove a folder that is in the way: the call fails and the folder survives.
    EXPECT_FALSE(create_file("folder", here_, ExistingFile::Replace).ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(Files, SearchingTheSystemFolders) {
    corvane::test::PrivateRoot root;
    const fs::path system = base::paths::any_user_preferences_dir();
    write_text_file(system / "shared.pref", "system");
    write_text_file(system / "both.pref", "system");
    write_text_file(dir_ / "both.pref", "user");
    // Same directory as here_ but with system-folder search on. shared.pref exists only in the
    // system folder, while both.pref exists in both places.
    const sfilepath searching{dir_.path(), SystemFolderSearch::On};

    EXPECT_FALSE(file_exists("shared.pref", here_));
    EXPECT_EQ(open_file("shared.pref", here_, Permission::Read), kNoFile);
    EXPECT_TRUE(file_exists("shared.pref", searching));
    FileRef file = open_file("shared.pref", searching, Permission::Read);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(read_all(file), "system");
    EXPECT_TRUE(close_file(file).ok());

    file = open_file("both.pref", searching, Permission::Read);
    ASSERT_NE(file, kNoFile);
    EXPECT_EQ(read_all(file), "user") << "the location comes first";
    EXPECT_TRUE(close_file(file).ok());

    EXPECT_EQ(delete_file("shared.pref", searching).code(), base::kFnfErr) << "deleting never searches";
    EXPECT_TRUE(fs::exists(system / "shared.pref"));
}

TEST(FileLocations, PreferencesFolderIsCreatedAndSearchesTheSystemFolders) {
    corvane::test::PrivateRoot root;
    // Asks for the preferences location under the private root, and the call creates the folder as
    // well as returning it.
    auto prefs = get_prefs_filepath();
    ASSERT_TRUE(prefs.ok()) << prefs.error().context();
    EXPECT_EQ(prefs->directory, root.home() / ".config/corvane/Preferences");
    EXPECT_TRUE(fs::is_directory(prefs->directory));
    EXPECT_EQ(prefs->search, SystemFolderSearch::On);

    // A new file location is the current directory and does not search.
    auto current = make_new_filepath();
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current->directory, fs::current_path());
    EXPECT_EQ(current->search, SystemFolderSearch::Off);
}

TEST_F(Files, CopyReplacesTheTargetInChunks) {
    // Two full chunks plus 17 bytes, so the copy needs three rounds with a short last chunk. The
    // letters cycle so the content is not uniform.
    std::string data;
    for (size_t i = 0; i < 2 * kCopyChunkBytes + 17; ++i)
        data.push_back(static_cast<char>('a' + i % 23));
    fs::create_directory(dir_ / "to");
    const sfilepath to{dir_ / "to", SystemFolderSearch::Off};
    write_text_file(dir_ / "source", data);
    // A mode other than the default, checked on the target after the copy.
    ASSERT_EQ(chmod((dir_ / "source").c_str(), 0640), 0);
    write_text_file(to.directory / "target", "an older and different target");

    ASSERT_TRUE(copy_file("source", here_, "target", to).ok());
    EXPECT_EQ(read_text_file(to.directory / "target"), data);
    struct stat info {};
    ASSERT_EQ(stat((to.directory / "target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(to.directory), std::vector<std::string>{"target"}) << "no temporary file is left";

    ASSERT_TRUE(copy_file("source", here_, "source", here_).ok());
    EXPECT_EQ(read_text_file(dir_ / "source"), data) << "a copy onto itself keeps the data";
}

TEST_F(Files, FailedCopyLeavesTheOldTargetAndNothingElse) {
    write_text_file(dir_ / "source", "new");
    write_text_file(dir_ / "target", "old");
    // A missing source gives kFnfErr, and the old target keeps its text.
    EXPECT_EQ(copy_file("missing", here_, "target", here_).code(), base::kFnfErr);
    EXPECT_EQ(read_text_file(dir_ / "target"), "old");

    fs::create_directory(dir_ / "folder");
    EXPECT_FALSE(copy_file("source", here_, "folder", here_).ok()) << "a folder is not replaced";
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));

    // A target location whose directory does not exist.
    const sfilepath nowhere{dir_ / "no-such-folder", SystemFolderSearch::Off};
    EXPECT_EQ(copy_file("source", here_, "target", nowhere).code(), base::kFnfErr);
    // After all three failures, only the three entries set up above remain.
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"folder", "source", "target"}));
}

// A link, a folder or another user's file is never copied, and the old target stays.
TEST_F(Files, OnlyTheUsersOwnRegularFileIsCopied) {
    write_text_file(dir_ / "secret", "not the user's to copy");
    fs::create_symlink(dir_ / "secret", dir_ / "link");
    fs::create_directory(dir_ / "folder");
    write_text_file(dir_ / "foreign", "someone else's");
    // Giving a file to another owner needs root, so when run as another user the foreign case is
    // skipped.
    const bool can_chown = geteuid() == 0;
    if (can_chown) {
        ASSERT_EQ(chown((dir_ / "foreign").c_str(), 65534, 65534), 0);
    }
    write_text_file(dir_ / "target", "old");

    // The link points at a readable regular file in the same folder, yet copying through it still
    // fails.
    EXPECT_FALSE(copy_file("link", here_, "target", here_).ok());
    EXPECT_FALSE(copy_file("folder", here_, "target", here_).ok());
    if (can_chown) {
        EXPECT_EQ(copy_file("foreign", here_, "target", here_).code(), base::kPermErr);
    }
    EXPECT_EQ(read_text_file(dir_ / "target"), "old");
}

} // namespace
} // namespace corvane::agent_services
