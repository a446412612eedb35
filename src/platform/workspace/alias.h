// Alias records: what the platform's 'alis' data is to us, a reference to a file that still finds the
// file after it was moved or renamed where Linux allows. The format is our own; every field in host byte
// order, no padding:
//
//   offset  size  field
//        0     4  magic "CVAL" (the bytes 43 56 41 4c)
//        4     2  version, 1
//        6     2  kind: 0 a file, 1 a folder
//        8     4  total size of the record in bytes (52 + path length)
//       12     8  device (st_dev) of the file
//       20     8  inode
//       28     8  size in bytes (0 for a folder)
//       36     8  modification time, seconds since 1970
//       44     4  modification time, nanoseconds
//       48     2  path length in bytes, 1 to 4095
//       50     2  reserved, 0
//       52     n  the absolute path the file had (its real path: no link, "." or ".." in it), no zero byte
//
// Resolving: the recorded path when the file there has the recorded device and inode. Otherwise the file
// was moved or renamed: it is looked for, by device and inode, among the entries of the recorded folder,
// of that folder's parent, and of the parent's other subfolders (so a rename, a move up, and a move to a
// sibling folder are found, and so is a renamed folder). An inode can be reused after a delete, so a
// candidate found that way must also keep its name, or its size and modification time. When none is found
// but a file of the same kind exists at the recorded path (a file saved by replacing it), that path. At
// most 4096 entries are read from each folder searched, and at most 256 sibling folders are searched.
//
// The record comes from outside (a driver payload, an Apple event): every length is checked before use.
// Errors: kParamErr for bytes that are not such a record (wrong magic, version, kind, sizes, a relative path
// or one with a zero byte) and for a path too long to record; kFnfErr when the file cannot be found, at
// `make_alias` and at resolution; kPermErr, kIoErr from the file system. No callbacks.
#pragma once

#include "platform/base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace corvane::workspace {

inline constexpr std::size_t kAliasHeaderSize = 52;
inline constexpr std::size_t kAliasMaxPathLength = 4095;

// The record of an existing file or folder (NewAlias). The path is made absolute and real first.
base::Result<std::vector<uint8_t>> make_alias(const std::filesystem::path& file);

// Where the file the record names is now (ResolveAlias).
base::Result<std::filesystem::path> resolve_alias(std::span<const uint8_t> record);

} // namespace corvane::workspace
