// The response-block fuzz target's corpus, run as a plain test: every file goes through the target (which
// traps when a check fails), and the reader gives each file the verdict the table names.
#include "corpus.h"
#include "driverapi/response_block.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::driverapi {
namespace {

struct Verdict {
    std::size_t blocks;
    std::string stop; // empty when the run is read to its end
};

TEST(ResponseBlockCorpus, EveryFileGetsItsVerdictAndHoldsUnderTheFuzzTarget) {
    const std::map<std::string, Verdict> verdicts = {
        {"valid_url.bin", {1, ""}},
        {"valid_keystrokes.bin", {1, ""}},
        {"valid_menu_and_items.bin", {4, ""}},
        {"valid_ignored_bytes_set.bin", {1, ""}},
        {"invalid_cut.bin", {0, "block #1: response block length field 108 exceeds the 105 bytes available"}},
        {"invalid_bad_checksum.bin", {0, "block #1: response block bad checksum"}},
        {"invalid_action_count.bin",
         {0, "block #1: response block declares 3 actions but holds 32 bytes after its header"}},
        {"invalid_dataspace_count.bin",
         {0,
          "block #1: response block dataspace 2 of 2: dataspace block truncated: 0 bytes, a block needs at "
          "least 6"}},
        {"invalid_ds_length.bin",
         {0, "block #1: response block dataspace 1 of 1: dataspace block ds_length 5 disagrees with its 32 "
             "data bytes"}},
        {"invalid_second_block_cut.bin",
         {1, "block #2: response block length field 108 exceeds the 20 bytes available"}},
    };
    test::check_corpus("driverapi/response_blocks", verdicts,
                       [](const std::string& name, const std::vector<uint8_t>& bytes, const auto& wanted) {
                           EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
                           const ResponseRun run = read_response_blocks(bytes);
                           EXPECT_EQ(run.blocks.size(), wanted.blocks) << name;
                           EXPECT_EQ(run.stop ? run.stop->context() : "", wanted.stop) << name;
                           if (run.stop) {
                               EXPECT_EQ(run.stop->code(), base::kParamErr) << name;
                           }
                       });

    // The ignored bytes come back as 0, so that block encodes to other bytes than it was read from.
    const std::string loose =
        test::read_text_file(test::fixture("driverapi/response_blocks/valid_ignored_bytes_set.bin"));
    const std::vector<uint8_t> loose_bytes(loose.begin(), loose.end());
    const ResponseRun run = read_response_blocks(loose_bytes);
    ASSERT_EQ(run.blocks.size(), 1u);
    EXPECT_NE(encode_response_block(run.blocks.front()).value(), loose_bytes);
    EXPECT_EQ(run.blocks.front().header.action_list_info.name(), "Undo");
}

} // namespace
} // namespace corvane::driverapi
