// libFuzzer target for the updater's readers of FTP directory listing lines, which come from whatever
// server the update information names. The input is one line, read by both the UNIX and the Windows
// reader with every diagnostic level on (so the lines a refusal logs are formatted too).
//
// Whatever the bytes, nothing crashes; an entry that is read has a size of 0 or more (0 for a Windows
// directory) and a name that is part of the line, does not begin with a blank and holds no control
// character.
//
// Not built by default (the "fuzz" preset builds it); the corpus in tests/fixtures/updater/listing_lines/
// also runs as a plain test (updater_listing_corpus_test).
#include "cvg/console_log.h"
#include "cvg/diagnostics.h"
#include "fuzz_checks.h"
#include "updater/listing_line.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using corvane::fuzz::require;

void check(const std::optional<corvane::updater::ListingLine>& entry, std::string_view line) {
    if (!entry)
        return;
    const std::string& name = entry->filename;
    require(!name.empty());
    require(entry->filesize >= 0);
    require(name.front() != ' ' && name.front() != '\t');
    require(std::none_of(name.begin(), name.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
    require(line.find(name) != std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    corvane::cvg::RecordingConsoleLog console;
    corvane::cvg::Diagnostics diagnostics(console, nullptr, "fuzz", "");
    diagnostics.set_initial_display_level(0xFFFFFFFF);
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    check(corvane::updater::parse_unix_entry(line, diagnostics), line);
    const auto windows = corvane::updater::parse_windows_entry(line, diagnostics);
    check(windows, line);
    if (windows && windows->is_directory)
        require(windows->filesize == 0);
    return 0;
}
