// libFuzzer target for the string-table reader (.strings files, which ship in bundles and which a user's
// own bundles can bring). Any input gives a table or an error, never a crash, a hang or a leak; an error
// is one of the reader's three codes and its text names the source. A table answers every look-up of its
// own text (the key itself when it has no entry) with valid UTF-8.
//
// Not built by default (the "fuzz" preset builds it); the corpus in tests/fixtures/cf/strings_corpus/
// also runs as a plain test (platform_cf_strings_corpus_test).
#include "fuzz_checks.h"
#include "platform/base/macroman.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/strings_table.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

using corvane::fuzz::require;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto table = corvane::cf::StringsTable::parse(std::span<const uint8_t>(data, size), "fuzz");
    if (!table.ok()) {
        const int32_t code = table.code();
        require(code == corvane::cf::kPlistMalformed || code == corvane::cf::kPlistBadEncoding ||
                code == corvane::cf::kPlistTooLarge);
        require(table.error().context().starts_with("fuzz:"));
        return 0;
    }
    // Look up a few keys made from the input: the answers are texts the table holds, or the key itself.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t length : {std::size_t{1}, std::size_t{4}, std::size_t{16}}) {
        const std::string key = text.substr(0, length);
        const std::string* found = table->find(key);
        const std::string answer = table->lookup(key);
        require(found != nullptr ? answer == *found : answer == key);
        if (found != nullptr)
            require(corvane::base::utf8::is_valid(*found));
    }
    return 0;
}
