// The fuzz target's corpus, run as a plain test: every file goes through the target (which traps on a
// frame that does not re-encode to itself), and its name says whether it is a frame the protocol takes.
#include "platform/iokit/wire_protocol.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace corvane::iokit::wire {
namespace {

TEST(RequestCorpus, EveryFileHasTheVerdictItsNameGives) {
    const auto folder = test::fixture("iokit/requests");
    int valid = 0;
    int invalid = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
        const bool decodes = decode_host_bound(bytes).ok() || decode_client_bound(bytes).ok();
        if (name.rfind("valid_", 0) == 0) {
            EXPECT_TRUE(decodes) << name;
            ++valid;
        } else {
            EXPECT_FALSE(decodes) << name;
            ++invalid;
        }
    }
    EXPECT_GT(valid, 0);
    EXPECT_GT(invalid, 0);
}

} // namespace
} // namespace corvane::iokit::wire
