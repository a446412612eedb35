// Files for the agent's other parts: a location (a folder, and whether the system folders are searched
// too) and a file name inside it.
//
// A name is one path component of at most 255 bytes: empty names, "." and "..", and names holding "/"
// or a zero byte are refused (kParamErr), so a name never reaches outside its location. Only regular
// files are opened. Files carry their data alone: there are no resource forks or Finder information.
//
// Failures are reported by the result only, never by a message; callers decide what to say. Codes:
// kParamErr (bad name or argument), kFnfErr (no such file), kPermErr (access refused), kIoErr (anything
// else). A file reference belongs to whoever opened it and is released with `close_file`. Nothing here
// calls back.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace corvane::agent_services {

enum class SystemFolderSearch { Off, On };

// A file location. With the search on, a file not found in `directory` is also looked for in the
// preferences folder of any user.
struct sfilepath {
    std::filesystem::path directory;
    SystemFolderSearch search = SystemFolderSearch::Off;
};

using FileRef = int;
inline constexpr FileRef kNoFile = -1;
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kCopyChunkBytes = 30000;

enum class Permission { Read, Write, ReadWrite };
enum class ExistingFile { Replace, Keep };

// The current working directory, search off.
base::Result<sfilepath> make_new_filepath();

// The user's preferences folder, created when missing, search on.
base::Result<sfilepath> get_prefs_filepath();

// Whether the file exists, as `open_file` would find it.
bool file_exists(std::string_view name, const sfilepath& location);

// Deletes the file in the location itself (never in the searched system folders).
base::Status delete_file(std::string_view name, const sfilepath& location);

// Creates an empty file in the location itself. An existing file is deleted first, or with
// ExistingFile::Keep left as it is (which counts as success).
base::Status create_file(std::string_view name, const sfilepath& location, ExistingFile existing);

// Opens an existing file positioned at its start, searching the system folders when the location says
// so. Returns kNoFile on failure.
FileRef open_file(std::string_view name, const sfilepath& location, Permission permission);

base::Status close_file(FileRef file);

// Bytes transferred, or -1. Reading stops early only at the end of the file, which is not an error.
int64_t read_file(FileRef file, std::span<uint8_t> buffer);
int64_t write_file(FileRef file, std::span<const uint8_t> buffer);

// Replaces the target by a copy of the source's data, keeping the source's permission bits. The source
// must be a regular file owned by the user, reached without following a link (kPermErr for someone
// else's file; the open's code for a link). The copy
// goes to a temporary file beside the target, which is renamed over the target only once complete: a
// failed copy leaves the old target as it was and no temporary file behind.
base::Status copy_file(std::string_view source_name, const sfilepath& source, std::string_view target_name,
                       const sfilepath& target);

} // namespace corvane::agent_services
