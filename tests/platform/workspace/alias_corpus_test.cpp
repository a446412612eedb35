// The alias fuzz target's corpus, run as a plain test: every file goes through the target (which traps
// when a check fails) and resolves to the result the table names, code and text.
#include "corpus.h"
#include "platform/workspace/alias.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::workspace {
namespace {

struct Outcome {
    int32_t code;
    std::string text; // the path on success, the reason on failure
};

TEST(AliasCorpus, EveryFileResolvesAsTheTableSaysAndHoldsUnderTheFuzzTarget) {
    const std::map<std::string, Outcome> expected = {
        // The root's device and inode are not the recorded ones, but a folder is still there.
        {"valid_root_folder.bin", {0, "/"}},
        {"valid_gone_file.bin",
         {base::kFnfErr, "the file the alias names is gone: /nonexistent-corvane-folder/report.txt"}},
        {"invalid_fixed_part_cut.bin", {base::kParamErr, "not an alias record: 51 bytes"}},
        {"invalid_magic.bin", {base::kParamErr, "not an alias record: wrong magic"}},
        {"invalid_size_field.bin", {base::kParamErr, "not an alias record: it says 54 bytes but has 53"}},
        {"invalid_relative_path.bin", {base::kParamErr, "not an alias record: a relative path"}},
        {"invalid_zero_in_path.bin", {base::kParamErr, "not an alias record: a path with a zero byte"}},
        {"invalid_reserved.bin", {base::kParamErr, "not an alias record: bad field values"}},
    };
    test::check_corpus(
        "workspace/aliases", expected,
        [](const std::string& name, const std::vector<uint8_t>& bytes, const auto& wanted) {
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
            const auto resolved = resolve_alias(bytes);
            EXPECT_EQ(resolved.code(), wanted.code) << name;
            EXPECT_EQ(resolved.ok() ? resolved->string() : resolved.error().context(), wanted.text) << name;
        });
}

} // namespace
} // namespace corvane::workspace
