// The property-list fuzz target's corpus, run as a plain test: every file goes through the target (which
// traps when a check fails), and the reader, with the target's limits, gives each file its verdict.
#include "corpus.h"
#include "platform/cf/plist_io.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::cf {
namespace {

struct Verdict {
    int32_t code; // 0 when a value is read
    std::string error;
};

TEST(PlistCorpus, EveryFileGetsItsVerdictAndHoldsUnderTheFuzzTarget) {
    const std::map<std::string, Verdict> verdicts = {
        {"valid_xml.plist", {0, ""}},
        {"valid_binary.plist", {0, ""}},
        {"invalid_binary_cut.plist",
         {kPlistMalformed, "invalid_binary_cut.plist: damaged binary property list (bad trailer)"}},
        {"invalid_too_deep.plist", {kPlistTooDeep, "invalid_too_deep.plist: nesting deeper than 32"}},
        {"invalid_integer_text.plist", {kPlistMalformed, "invalid_integer_text.plist: invalid integer"}},
        {"invalid_not_a_plist.plist", {kPlistMalformed, "invalid_not_a_plist.plist: not a property list"}},
    };
    PlistLimits limits; // as the fuzz target reads
    limits.max_bytes = 1u << 20;
    limits.max_depth = 32;
    test::check_corpus(
        "cf/plist_corpus", verdicts,
        [&](const std::string& name, const std::vector<uint8_t>& bytes, const Verdict& wanted) {
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << name;
            const auto value = parse_property_list(bytes, name, limits);
            if (wanted.code == 0) {
                ASSERT_TRUE(value.ok()) << name << ": " << value.error().context();
                EXPECT_NE(value->as_dictionary(), nullptr) << name;
            } else {
                ASSERT_FALSE(value.ok()) << name;
                EXPECT_EQ(value.code(), wanted.code) << name;
                EXPECT_EQ(value.error().context(), wanted.error) << name;
            }
        });
}

} // namespace
} // namespace corvane::cf
