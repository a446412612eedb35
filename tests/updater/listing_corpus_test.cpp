// The FTP listing fuzz target's corpus, run as a plain test: every line goes through the target (which
// traps when a check fails), and each reader gives it the entry the table names.
#include "corpus.h"
#include "updater/listing_line.h"
#include "updater_test_helpers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fuzz target's entry point, linked into this test; its checks trap on failure, and it returns
// 0 otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::updater {
namespace {

// The entry one reader is expected to produce from a line: name, size and whether it is a folder.
struct Entry {
    std::string name;
    int64_t size;
    bool directory;
};

// What each reader should make of one corpus line; nullopt means that reader must reject it.
struct Verdict {
    std::optional<Entry> unix_entry;
    std::optional<Entry> windows_entry;
};

void expect_entry(const std::optional<ListingLine>& got, const std::optional<Entry>& wanted,
                  const std::string& what) {
    // Presence is checked first; on a mismatch ASSERT leaves this helper, so fields are compared
    // only when both sides hold an entry.
    ASSERT_EQ(got.has_value(), wanted.has_value()) << what;
    if (!got)
        return;
    EXPECT_EQ(got->filename, wanted->name) << what;
    EXPECT_EQ(got->filesize, wanted->size) << what;
    EXPECT_EQ(got->is_directory, wanted->directory) << what;
}

TEST(ListingCorpus, EveryLineGetsItsEntriesAndHoldsUnderTheFuzzTarget) {
    // Keyed by corpus file name. Each accepted line is read by only one format, a Unix folder
    // keeps its listed size of 4096 while a Windows folder gets 0, and links, oversized sizes and
    // blank names are rejected by both readers.
    const std::map<std::string, Verdict> verdicts = {
        {"unix_file.txt", {Entry{"Update 1.2.dmg", 1234567, false}, std::nullopt}},
        {"unix_directory.txt", {Entry{"Old", 4096, true}, std::nullopt}},
        {"unix_link.txt", {std::nullopt, std::nullopt}},
        {"unix_size_too_large.txt", {std::nullopt, std::nullopt}},
        {"windows_file.txt", {std::nullopt, Entry{"Update.dmg", 1234567, false}}},
        {"windows_directory.txt", {std::nullopt, Entry{"Old Versions", 0, true}}},
        {"blank_name.txt", {std::nullopt, std::nullopt}},
    };
    test::check_corpus(
        "updater/listing_lines", verdicts,
        [](const std::string& name, const std::vector<uint8_t>& bytes, const Verdict& wanted) {
            // Every line goes through the target first, so a trapping check stops the run at that
            // line.
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
            // Views the bytes as text without copying; no terminator is needed because the readers
            // take a length-bounded string_view.
            const std::string_view line(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Fresh diagnostics for each line, so messages from one line do not mix with the next.
            testing::RecordedDiagnostics recorded;
            expect_entry(parse_unix_entry(line, recorded.diagnostics), wanted.unix_entry, name + " as UNIX");
            expect_entry(parse_windows_entry(line, recorded.diagnostics), wanted.windows_entry,
                         name + " as Windows");
        });
}

} // namespace
} // namespace corvane::updater
