// A parsed FTP directory listing: the files of one server folder with their sizes. Folders are not
// kept. Lines that fit neither listing form are skipped (and logged), never guessed; a name that could
// lead out of a folder ("." or "..", or one holding "/") is refused the same way. A listing without
// usable lines is an empty listing, not an error.
//
// A plain value, shared read-only once made. No callbacks.
#pragma once

#include "cvg/diagnostics.h"
#include "platform/cf/strings_table.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::updater {

struct DirectoryEntry {
    std::string filename;
    int64_t filesize = 0;
};

class DirectoryInfo {
public:
    // Reads the raw LIST text of `directory_name` (UTF-8, lines split at line feeds) and logs the
    // result ("Directory Info For Directory: ...", one line per entry with its size text from `texts`).
    static DirectoryInfo from_listing(std::string directory_name, std::span<const uint8_t> raw,
                                      cvg::Diagnostics& diagnostics, const cf::StringsTable* texts);

    [[nodiscard]] const std::string& directory_name() const { return directory_name_; }
    [[nodiscard]] const std::vector<DirectoryEntry>& entries() const { return entries_; }
    // The first entry whose name equals `filename` exactly, or null.
    [[nodiscard]] const DirectoryEntry* file_entry(std::string_view filename) const;

private:
    std::string directory_name_;
    std::vector<DirectoryEntry> entries_;
};

} // namespace corvane::updater
