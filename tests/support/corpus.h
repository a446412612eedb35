// Fuzz corpora run as plain tests: every file of a corpus folder is checked against a table of what it
// must give, and the folder and the table must name the same files.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corvane::test {

// Calls `check(name, bytes, expected)` for every file of tests/fixtures/<relative>; a file the table
// lacks, or a table entry without its file, fails the test.
template <typename Expected, typename Check>
void check_corpus(const std::string& relative, const std::map<std::string, Expected>& table, Check check) {
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixture(relative))) {
        const std::string name = entry.path().filename().string();
        const auto expected = table.find(name);
        if (expected == table.end()) {
            ADD_FAILURE() << name << " has no entry in the table";
            continue;
        }
        ++seen;
        const std::string text = read_text_file(entry.path());
        check(name, std::vector<uint8_t>(text.begin(), text.end()), expected->second);
    }
    EXPECT_EQ(seen, table.size()) << "a file of the table is missing from " << relative;
}

} // namespace corvane::test
