/*
 * Turns the raw bytes of an FTP LIST reply into a DirectoryInfo. The whole buffer must be valid
 * UTF-8; it is then split at line feeds, and each line is tried as a Unix listing line and then as
 * a Windows one. Folders and lines that neither parser accepts are dropped, names that could leave
 * the folder are logged and dropped, and the kept files are logged with their size text.
 */
#include "updater/directory_info.h"

#include "updater/listing_line.h"
#include "updater/size_text.h"

#include <optional>

namespace corvane::updater {
namespace {

bool is_valid_utf8(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = bytes[i];
        size_t length;
        uint32_t minimum;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > bytes.size())
            return false;
        // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four; E2 82 AC decodes to 0x20AC.
        uint32_t code = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool leads_out_of_folder(const std::string& name) {
    return name == "." || name == ".." || name.find('/') != std::string::npos;
}

} // namespace

DirectoryInfo DirectoryInfo::from_listing(std::string directory_name, std::span<const uint8_t> raw,
                                          cvg::Diagnostics& diagnostics, const cf::StringsTable* texts) {
    DirectoryInfo info;
    info.directory_name_ = std::move(directory_name);
    if (raw.empty()) {
        diagnostics.info("Unable to allocate entries array, or missing raw data");
    } else if (!is_valid_utf8(raw)) {
        diagnostics.info("Unable to convert to string");
    } else {
        std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
        // A final line feed ends the last line; no empty line follows it.
        if (text.back() == '\n')
            text.remove_suffix(1);
        size_t start = 0;
        // Using <= lets the last line, which has no line feed after it, be read too.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            std::optional<ListingLine> entry = parse_unix_entry(line, diagnostics);
            if (!entry)
                entry = parse_windows_entry(line, diagnostics);
            if (!entry || entry->is_directory)
                continue;
            if (leads_out_of_folder(entry->filename)) {
                diagnostics.info("Refused file name on line: %s", std::string(line).c_str());
                continue;
            }
            // Entries keep listing order and duplicates are kept; file_entry answers the first.
            info.entries_.push_back({std::move(entry->filename), entry->filesize});
        }
    }

    diagnostics.info("Directory Info For Directory: %s", info.directory_name_.c_str());
    for (size_t i = 0; i < info.entries_.size(); ++i) {
        const DirectoryEntry& entry = info.entries_[i];
        diagnostics.info("%d: %s (%s)", static_cast<int>(i), entry.filename.c_str(),
                         size_text(entry.filesize, texts).c_str());
    }
    if (info.entries_.empty())
        diagnostics.info("Empty Folder");
    return info;
}

const DirectoryEntry* DirectoryInfo::file_entry(std::string_view filename) const {
    for (const DirectoryEntry& entry : entries_) {
        if (entry.filename == filename)
            return &entry;
    }
    return nullptr;
}

} // namespace corvane::updater
