// libFuzzer target for the reader of legacy binary preference files, which come from the user's
// Preferences folder. Whatever the bytes, in either layout: nothing crashes or reads past them, and what an
// accepted file yields never holds more bytes than the file (nothing is allocated from an unchecked size).
//
// Build with clang: -fsanitize=fuzzer,address,undefined, linking prefstore (README.md). The corpus in
// tests/fixtures/legacy/files/ also runs as a plain test (prefstore_legacy_test).
#include "fuzz_checks.h"
#include "prefstore/legacy_file.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using corvane::fuzz::require;
using namespace corvane::prefstore;

void check(std::span<const uint8_t> bytes, LegacyLayout layout) {
    auto settings = parse_legacy_file(bytes, layout);
    if (!settings.ok()) {
        require(!settings.error().context().empty());
        return;
    }
    std::size_t held = 0;
    for (const auto& dataspace : settings->dataspaces)
        held += dataspace.data.size();
    for (const auto& set : settings->app_sets)
        held += set.cache.size() + set.label.size() + set.application.size();
    for (const auto& list : settings->action_lists)
        held += list.size() * corvane::driverapi::act_item::kSize;
    for (const auto& names : settings->names)
        held += names.size() * corvane::driverapi::action_list_info::kSize;
    require(held <= bytes.size());
    if (settings->format != LegacyFormat::Version200) {
        require(settings->action_lists.size() == legacy_button_count(settings->format));
        require(settings->names.size() == legacy_button_count(settings->format));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    check(bytes, LegacyLayout::Versioned);
    check(bytes, LegacyLayout::Unversioned);
    return 0;
}
