/*
 * Runs the updater's local file helpers against a real temporary folder, opened as a directory
 * descriptor and also passed as a path. create_directory_tree builds missing folders below that
 * root. It refuses a regular file or a symbolic link in the way. PartialFile writes into a hidden
 * ".partial-" entry in the root, and that entry only becomes a visible file when committed under
 * its final relative name. Each test checks the recorded diagnostic lines as well as the resulting
 * folder, so the order of the messages is part of what is tested.
 */
#include "test_support.h"
#include "updater/internal/local_files.h"
#include "updater_test_helpers.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::updater::internal {
namespace {

using corvane::test::read_text_file;
using corvane::test::TempDir;
using corvane::test::write_text_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordedDiagnostics;

// Fixture giving each test a fresh root named "download" with an open descriptor on it. Members
// initialise in declaration order, so root is built from dir before SetUp opens root_fd.
class LocalFiles : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path root = dir / "download";
    UniqueFd root_fd;
    RecordedDiagnostics recorded;

    void SetUp() override {
        std::filesystem::create_directories(root);
        // O_DIRECTORY makes the open fail unless root is a folder, and O_CLOEXEC keeps the
        // descriptor out of child processes.
        root_fd = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root_fd.valid());
    }

    // Builds the full path text the diagnostics are expected to name; for example, at("sub") is
    // root joined with "sub".
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    // Lists only the root's direct entry names. They are sorted so matchers compare them in a
    // fixed order, whatever order the directory iterator yields.
    std::vector<std::string> entries_of_root() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LocalFiles, TreeIsMadeParentFirst) {
    std::filesystem::create_directories(root / "sub");
    // Only "sub" exists beforehand. The expected log first walks upward from the deepest path to
    // the first existing ancestor, "sub", which is reported as already existing. It then creates
    // the missing levels parent first on the way back down.
    ASSERT_TRUE(create_directory_tree(root_fd.get(), root, "sub/deeper/deepest", recorded.diagnostics).ok());
    EXPECT_TRUE(std::filesystem::is_directory(root / "sub/deeper/deepest"));
    EXPECT_THAT(recorded.take(),
                ElementsAre("Creating directory tree at path: " + at("sub/deeper/deepest"),
                            "Creating directory tree at path: " + at("sub/deeper"),
                            "Creating directory tree at path: " + at("sub"), "...Already exists",
                            "Creating directory at path: " + at("sub/deeper"),
                            "Creating directory at path: " + at("sub/deeper/deepest")));
    // A second call on the finished tree stops at its first level with a single "Already exists".
    // An empty relative path names the root itself, which also exists.
    ASSERT_TRUE(create_directory_tree(root_fd.get(), root, "sub/deeper/deepest", recorded.diagnostics).ok());
    ASSERT_TRUE(create_directory_tree(root_fd.get(), root, "", recorded.diagnostics).ok());
    EXPECT_THAT(recorded.take(),
                ElementsAre("Creating directory tree at path: " + at("sub/deeper/deepest"),
                            "...Already exists", "Creating directory tree at path: " + root.string(),
                            "...Already exists"));
}

TEST_F(LocalFiles, FilesAndLinksInTheWayAreRefused) {
    write_text_file(root / "file", "x");
    std::filesystem::create_directories(dir / "outside");
    std::filesystem::create_directory_symlink(dir / "outside", root / "link");
    // "file" exists but is not a folder, so the walk fails at that level, logs the failing path
    // and creates nothing beneath it.
    EXPECT_FALSE(create_directory_tree(root_fd.get(), root, "file/sub", recorded.diagnostics).ok());
    EXPECT_THAT(recorded.take(),
                ElementsAre("Creating directory tree at path: " + at("file/sub"),
                            "Creating directory tree at path: " + at("file"),
                            "...Exists but isn't a path - Failed.", "Failed to create path: " + at("file")));
    // The link points at a real folder outside the root, so following it would create outside/sub;
    // the next check shows that did not happen.
    EXPECT_FALSE(create_directory_tree(root_fd.get(), root, "link/sub", recorded.diagnostics).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "outside/sub"));
}

TEST_F(LocalFiles, PartialFileAppearsWhenComplete) {
    auto file = PartialFile::create(root);
    ASSERT_TRUE(file.ok());
    const std::string text = "contents";
    // append takes a byte span, so the string's characters are viewed as uint8_t.
    ASSERT_TRUE(file->append({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).ok());
    // Before commit the only entry in the root is the hidden partial file.
    EXPECT_THAT(entries_of_root(), ElementsAre(::testing::StartsWith(".partial-")));
    write_text_file(root / "old.txt", "old");
    std::filesystem::create_directories(root / "sub");
    // The link target "victim" does not exist, so a commit that followed the link would create it;
    // the check on victim below would catch that.
    std::filesystem::create_symlink(dir / "victim", root / "sub" / "a b.txt");
    ASSERT_TRUE(file->commit("sub/a b.txt", recorded.diagnostics).ok());
    // The link at the name was replaced, not followed.
    EXPECT_FALSE(std::filesystem::is_symlink(root / "sub/a b.txt"));
    EXPECT_EQ(read_text_file(root / "sub/a b.txt"), "contents");
    EXPECT_FALSE(std::filesystem::exists(dir / "victim"));
    // After commit the hidden partial entry is gone, leaving only the entries the test made.
    EXPECT_THAT(entries_of_root(), ElementsAre("old.txt", "sub"));

    auto discarded = PartialFile::create(root);
    ASSERT_TRUE(discarded.ok());
    // An explicit discard removes the uncommitted partial file.
    discarded->discard();
    EXPECT_THAT(entries_of_root(), ElementsAre("old.txt", "sub"));
    {
        // Destroying an uncommitted PartialFile at the end of this scope also removes its hidden
        // entry.
        auto dropped = PartialFile::create(root);
        ASSERT_TRUE(dropped.ok());
    }
    EXPECT_THAT(entries_of_root(), ElementsAre("old.txt", "sub"));

    // A folder where the file should go: the write fails and nothing is left.
    auto blocked = PartialFile::create(root);
    ASSERT_TRUE(blocked.ok());
    // The failed commit still leaves the object in place, so discard is called on it afterwards,
    // and the root must show no leftover.
    EXPECT_EQ(blocked->commit("sub", recorded.diagnostics).code(), base::kIoErr);
    blocked->discard();
    EXPECT_THAT(entries_of_root(), ElementsAre("old.txt", "sub"));
    // Creating a partial file in a folder that does not exist fails at once with kIoErr.
    EXPECT_EQ(PartialFile::create(dir / "missing").code(), base::kIoErr);
}

} // namespace
} // namespace corvane::updater::internal
