// The string-table fuzz target's corpus, run as a plain test: every file goes through the target (which
// traps when a check fails), and the reader gives each file the verdict the table names.
#include "corpus.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/strings_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::cf {
namespace {

struct Verdict {
    int32_t code;     // 0 when the table is read
    std::size_t size; // its entries
    std::string error;
};

TEST(StringsCorpus, EveryFileGetsItsVerdictAndHoldsUnderTheFuzzTarget) {
    const std::map<std::string, Verdict> verdicts = {
        {"valid_comments.strings", {0, 3, ""}},
        {"valid_utf16le_bom.strings", {0, 1, ""}},
        {"valid_escapes.strings", {0, 4, ""}},
        {"invalid_unterminated.strings",
         {kPlistMalformed, 0, "invalid_unterminated.strings:2: unterminated string"}},
        {"invalid_utf8.strings", {kPlistBadEncoding, 0, "invalid_utf8.strings:1: invalid UTF-8"}},
        {"invalid_missing_semicolon.strings",
         {kPlistMalformed, 0, "invalid_missing_semicolon.strings:1: missing ';' after the value"}},
    };
    test::check_corpus("cf/strings_corpus", verdicts,
                       [](const std::string& name, const std::vector<uint8_t>& bytes, const Verdict& wanted) {
                           EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
                           const auto table = StringsTable::parse(bytes, name);
                           if (wanted.code == 0) {
                               ASSERT_TRUE(table.ok()) << name << ": " << table.error().context();
                               EXPECT_EQ(table->size(), wanted.size) << name;
                           } else {
                               ASSERT_FALSE(table.ok()) << name;
                               EXPECT_EQ(table.code(), wanted.code) << name;
                               EXPECT_EQ(table.error().context(), wanted.error) << name;
                           }
                       });
}

} // namespace
} // namespace corvane::cf
