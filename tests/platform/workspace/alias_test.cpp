// Alias records: made, resolved where the file went, and refused when their bytes are not ours.
#include "platform/workspace/alias.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

// Builds a small tree in a fresh temp dir. A test can call SetUp again, and create_directories
// does not fail on folders that already exist.
class AliasTest : public ::testing::Test {
protected:
    // <dir>/projects/notes/report.txt, and a sibling folder <dir>/projects/archive.
    void SetUp() override {
        fs::create_directories(notes);
        fs::create_directories(archive);
        corvane::test::write_text_file(report, "quarterly");
    }

    // On failure this marks the test failed, naming the path, but still returns an empty vector so
    // the test goes on; resolve_alias refuses an empty record with kParamErr.
    std::vector<uint8_t> alias_of(const fs::path& file) {
        auto record = make_alias(file);
        EXPECT_TRUE(record.ok()) << file;
        return record.ok() ? *record : std::vector<uint8_t>{};
    }

    corvane::test::TempDir dir;
    // Members are initialized in declaration order, so dir must come before this line.
    // fs::canonical strips symlinks and dots from the temp path, so the paths the tests build have
    // the same resolved form as the paths they are compared with.
    const fs::path projects = fs::canonical(dir.path()) / "projects";
    const fs::path notes = projects / "notes";
    const fs::path archive = projects / "archive";
    const fs::path report = notes / "report.txt";
};

// A record is a fixed header of kAliasHeaderSize bytes that starts with "CVAL", followed by the
// path's bytes with no terminator. A 30-byte path therefore gives a record of kAliasHeaderSize +
// 30 bytes.
TEST_F(AliasTest, ARecordHoldsItsLayout) {
    const auto record = alias_of(report);
    ASSERT_EQ(record.size(), kAliasHeaderSize + report.native().size());
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "CVAL");
    EXPECT_EQ(std::string(record.begin() + kAliasHeaderSize, record.end()), report.native());
}

// Each case moves the report in one way after its alias is made: a rename in place, a move to the
// parent, a move to a sibling folder, a rename of its folder, or a delete followed by a new file
// with the same name.
TEST_F(AliasTest, FindsTheFileWhereverItWentNearby) {
    const struct {
        std::string name;
        std::function<fs::path()> move; // moves the report, returns where it is now
    } cases[] = {
        {"in place", [&] { return report; }},
        {"renamed",
         [&] {
             fs::rename(report, notes / "final.txt");
             return notes / "final.txt";
         }},
        {"moved up",
         [&] {
             fs::rename(report, projects / "report.txt");
             return projects / "report.txt";
         }},
        {"moved to a sibling folder",
         [&] {
             fs::rename(report, archive / "report.txt");
             return archive / "report.txt";
         }},
        {"its folder renamed",
         [&] {
             fs::rename(notes, projects / "old notes");
             return projects / "old notes" / "report.txt";
         }},
        {"replaced by a new file",
         [&] {
             fs::remove(report);
             corvane::test::write_text_file(report, "rewritten");
             return report;
         }},
    };
    for (const auto& item : cases) {
        // The previous case moved things around, so the tree is removed and rebuilt before each
        // case. On the first pass this also rebuilds the fixture's own tree.
        fs::remove_all(projects);
        SetUp();
        const auto record = alias_of(report);
        // The alias is taken before the move, and the lambda returns the path where the file must
        // now be found.
        const fs::path now = item.move();
        const auto resolved = resolve_alias(record);
        // gtest evaluates the streamed error context only when the assertion fails, that is, only
        // when resolved holds an error.
        ASSERT_TRUE(resolved.ok()) << item.name << ": " << resolved.error().context();
        EXPECT_EQ(*resolved, now) << item.name;
    }
}

// The alias is made from a path that ends in "/.", yet the result is compared with a plain folder
// path. Resolving therefore gives the renamed folder's path without that suffix.
TEST_F(AliasTest, AFolderIsFoundToo) {
    const auto record = alias_of(notes.string() + "/.");
    fs::rename(notes, projects / "renamed");
    const auto resolved = resolve_alias(record);
    ASSERT_TRUE(resolved.ok()) << resolved.error().context();
    EXPECT_EQ(*resolved, projects / "renamed");
}

TEST_F(AliasTest, AFileGoneOrFarAwayIsNotFound) {
    const auto record = alias_of(report);
    // This moves the file two levels down into a folder outside projects. That is too far to be
    // found, and the error names the path the alias recorded.
    fs::create_directories(dir / "elsewhere" / "deep");
    fs::rename(report, dir / "elsewhere" / "deep" / "report.txt");
    const auto far = resolve_alias(record);
    EXPECT_EQ(far.code(), base::kFnfErr);
    EXPECT_EQ(far.error().context(), "the file the alias names is gone: " + report.string());

    fs::remove(dir / "elsewhere" / "deep" / "report.txt");
    EXPECT_EQ(resolve_alias(record).code(), base::kFnfErr);
    // A folder where the file was is not the file.
    fs::create_directory(report);
    EXPECT_EQ(resolve_alias(record).code(), base::kFnfErr);

    // make_alias also refuses a path that does not exist, with kFnfErr.
    EXPECT_EQ(make_alias(dir / "missing").code(), base::kFnfErr);
}

TEST_F(AliasTest, BytesThatAreNotOurRecordAreRefused) {
    const auto good = alias_of(report);
    // patched copies the good record and overwrites bytes at offset. offset plus the number of
    // bytes must stay within the record.
    auto patched = [&](std::size_t offset, std::vector<uint8_t> bytes) {
        auto record = good;
        std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
        return record;
    };
    // The field values are written in the host's byte order, as memcpy lays them out.
    auto u16 = [](uint16_t value) {
        std::vector<uint8_t> bytes(2);
        std::memcpy(bytes.data(), &value, 2);
        return bytes;
    };
    auto u32 = [](uint32_t value) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    const uint16_t path_length = static_cast<uint16_t>(report.native().size());
    // One extra byte while the stored total still says good.size(), so the two sizes disagree.
    std::vector<uint8_t> longer = good;
    longer.push_back('x');
    // The path starts with '/', since it is canonical; replacing that byte with 'r' makes it
    // relative without changing its length.
    std::vector<uint8_t> relative = patched(kAliasHeaderSize, {'r'});
    std::vector<uint8_t> zero_in_path = patched(kAliasHeaderSize + 3, {0});
    // ".../projects/../../report.txt": the same length as ".../projects/notes/report.txt".
    std::vector<uint8_t> climbing =
        patched(kAliasHeaderSize + report.native().rfind("notes"), {'.', '.', '/', '.', '.'});
    // The patch offsets used here: magic at 0, version at 4, kind at 6, total size at 8, a
    // nanoseconds field at 44, path length at 48 and reserved at 50. A nanoseconds value of
    // 1'000'000'000 lies outside its range.
    const struct {
        std::string name;
        std::vector<uint8_t> record;
        std::string context;
    } cases[] = {
        {"empty", {}, "not an alias record: 0 bytes"},
        {"wrong magic", patched(0, {'C', 'V', 'A', 'M'}), "not an alias record: wrong magic"},
        {"version 2", patched(4, u16(2)), "not an alias record: version 2, not 1"},
        {"kind 7", patched(6, u16(7)), "not an alias record: unknown kind 7"},
        {"total too large", patched(8, u32(static_cast<uint32_t>(good.size() + 1))),
         "not an alias record: it says " + std::to_string(good.size() + 1) + " bytes but has " +
             std::to_string(good.size())},
        {"a byte more", longer,
         "not an alias record: it says " + std::to_string(good.size()) + " bytes but has " +
             std::to_string(longer.size())},
        {"path length 0", patched(48, u16(0)),
         "not an alias record: a path of 0 bytes in " + std::to_string(good.size())},
        {"path length beyond", patched(48, u16(path_length + 1)),
         "not an alias record: a path of " + std::to_string(path_length + 1) + " bytes in " +
             std::to_string(good.size())},
        {"reserved set", patched(50, u16(1)), "not an alias record: bad field values"},
        {"nanoseconds", patched(44, u32(1'000'000'000)), "not an alias record: bad field values"},
        {"relative path", relative, "not an alias record: a relative path"},
        {"zero in path", zero_in_path, "not an alias record: a path with a zero byte"},
        {"parent component", climbing, "not an alias record: a path with a \"..\" component"},
    };
    // Every case must fail with kParamErr. The context is read only when resolving failed, so a
    // case that wrongly succeeds never touches error().
    for (const auto& item : cases) {
        const auto resolved = resolve_alias(item.record);
        EXPECT_EQ(resolved.code(), base::kParamErr) << item.name;
        if (!resolved.ok()) {
            EXPECT_EQ(resolved.error().context(), item.context) << item.name;
        }
    }
    // Every cut of a good record is refused.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(resolve_alias(std::span(good.data(), size)).code(), base::kParamErr) << size;
}

} // namespace
} // namespace corvane::workspace
