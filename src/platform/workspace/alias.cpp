/*
 * Turns a path into a fixed-layout byte record and a record back into a path, finding the file
 * again after a rename or a move nearby. `make_alias` writes the header in the same order `decode`
 * reads it, and both rely on the packed size assertion. `resolve_alias` decodes and checks the
 * record, then tries the recorded path by identity, then calls `scan_folder` on the recorded
 * folder, its parent and the parent's other subfolders. Last, it falls back to any same-kind file
 * at the recorded path.
 */
#include "platform/workspace/alias.h"

#include "platform/base/packed.h"
#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::workspace {
namespace {

using base::Error;
using base::Result;

// The two caps bound the search: no folder has more than 4096 entries read, and no parent has more
// than 256 subfolders collected.
constexpr uint8_t kMagic[4] = {'C', 'V', 'A', 'L'};
constexpr uint16_t kVersion = 1;
constexpr std::size_t kMaxEntriesPerFolder = 4096;
constexpr std::size_t kMaxSiblingFolders = 256;

enum class AliasKind : uint16_t { File = 0, Folder = 1 };

struct AliasFields {
    AliasKind kind = AliasKind::File;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_seconds = 0;
    uint32_t mtime_nanoseconds = 0;
    std::string path;
};

// Ties the header fields to kAliasHeaderSize: 4+2+2+4+8+8+8+8+4+2+2 = 52 bytes, so the writer and
// reader agree on every offset.
CORVANE_ASSERT_BYTES((base::packed_size_v<uint8_t[4], uint16_t, uint16_t, uint32_t, uint64_t, uint64_t,
                                          uint64_t, int64_t, uint32_t, uint16_t, uint16_t>),
                     kAliasHeaderSize);

Error bad_record(const std::string& why) {
    return Error(base::kParamErr, "not an alias record: " + why);
}

// The whole fixed header is read before any check, which stays in bounds because the size check
// comes first. Then total must equal the record's size and 52 + path_length must equal total: a
// 60-byte record saying 60 passes with path_length 8 and fails with 9.
Result<AliasFields> decode(std::span<const uint8_t> record) {
    if (record.size() < kAliasHeaderSize)
        return bad_record(std::to_string(record.size()) + " bytes");
    base::ByteReader reader(record);
    uint8_t magic[4];
    reader.get_bytes(magic);
    const uint16_t version = reader.get_u16();
    const uint16_t kind = reader.get_u16();
    const uint32_t total = reader.get_u32();
    AliasFields fields;
    fields.device = reader.get_u64();
    fields.inode = reader.get_u64();
    fields.size = reader.get_u64();
    fields.mtime_seconds = reader.get_i64();
    fields.mtime_nanoseconds = reader.get_u32();
    const uint16_t path_length = reader.get_u16();
    const uint16_t reserved = reader.get_u16();
    if (std::memcmp(magic, kMagic, sizeof magic) != 0)
        return bad_record("wrong magic");
    if (version != kVersion)
        return bad_record("version " + std::to_string(version) + ", not " + std::to_string(kVersion));
    if (kind > static_cast<uint16_t>(AliasKind::Folder))
        return bad_record("unknown kind " + std::to_string(kind));
    if (total != record.size())
        return bad_record("it says " + std::to_string(total) + " bytes but has " +
                          std::to_string(record.size()));
    // Rejecting a zero length keeps `front()` below from touching an empty string.
    if (path_length == 0 || path_length > kAliasMaxPathLength || kAliasHeaderSize + path_length != total)
        return bad_record("a path of " + std::to_string(path_length) + " bytes in " + std::to_string(total));
    if (reserved != 0 || fields.mtime_nanoseconds >= 1'000'000'000u)
        return bad_record("bad field values");
    const auto path = reader.get_bytes(path_length);
    // Confirms the reader consumed exactly the record.
    if (!reader.done())
        return bad_record("truncated");
    fields.path.assign(path.begin(), path.end());
    if (fields.path.front() != '/')
        return bad_record("a relative path");
    if (fields.path.find('\0') != std::string::npos)
        return bad_record("a path with a zero byte");
    // A recorded path is a real path: a ".." in it could lead the search outside the folders it names.
    for (const auto& component : std::filesystem::path(fields.path))
        if (component == "..")
            return bad_record("a path with a \"..\" component");
    fields.kind = static_cast<AliasKind>(kind);
    return fields;
}

// Only regular files and directories have a kind. Links, devices and sockets give nullopt, which
// never equals a recorded kind.
std::optional<AliasKind> kind_of(const struct stat& info) {
    if (S_ISREG(info.st_mode))
        return AliasKind::File;
    if (S_ISDIR(info.st_mode))
        return AliasKind::Folder;
    return std::nullopt;
}

bool same_identity(const AliasFields& fields, const struct stat& info) {
    return info.st_dev == fields.device && info.st_ino == fields.inode && kind_of(info) == fields.kind;
}

// A folder counts as size 0, as it was recorded. The modification time must match to the
// nanosecond.
bool same_content(const AliasFields& fields, const struct stat& info) {
    const uint64_t size = fields.kind == AliasKind::Folder ? 0 : static_cast<uint64_t>(info.st_size);
    return size == fields.size && info.st_mtim.tv_sec == fields.mtime_seconds &&
           static_cast<uint64_t>(info.st_mtim.tv_nsec) == fields.mtime_nanoseconds;
}

struct FolderScan {
    std::optional<std::filesystem::path> found;
    std::vector<std::filesystem::path> subfolders;
};

// Looks through one folder's entries for the file; collects its subfolders when asked.
FolderScan scan_folder(const std::filesystem::path& folder, const AliasFields& fields,
                       bool collect_subfolders) {
    FolderScan scan;
    // A folder that cannot be opened, or is not a folder, gives an empty scan rather than an
    // error, so the search simply moves on.
    base::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return scan;
    DIR* directory = fdopendir(fd.get());
    if (directory == nullptr)
        return scan;
    // On success fdopendir owns the descriptor and closedir closes it. Releasing it here keeps
    // UniqueFd from closing it a second time. Before this point UniqueFd still closes it on
    // failure.
    const int dir_fd = fd.release();
    const std::string wanted_name = std::filesystem::path(fields.path).filename();
    std::size_t entries = 0;
    while (const dirent* entry = readdir(directory)) {
        // The count is taken before "." and ".." are skipped, so they count toward the 4096.
        if (++entries > kMaxEntriesPerFolder)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Every entry is examined: on layered file systems a directory entry's inode number need not be
        // the one stat gives.
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW a link is examined itself. It then has no kind, so it is never
        // matched and never collected as a subfolder.
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Only the first match is kept, but the loop keeps going so subfolders are still
        // collected. Matching the name or the size and time guards against a reused inode.
        if (!scan.found && same_identity(fields, info) && (name == wanted_name || same_content(fields, info)))
            scan.found = folder / name;
        if (collect_subfolders && S_ISDIR(info.st_mode) && scan.subfolders.size() < kMaxSiblingFolders)
            scan.subfolders.push_back(folder / name);
    }
    closedir(directory);
    return scan;
}

} // namespace

Result<std::vector<uint8_t>> make_alias(const std::filesystem::path& file) {
    std::error_code error;
    // canonical needs the file to exist and removes links, "." and "..". Its errno becomes the
    // returned code.
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (error)
        return Error(base::code_for_errno(error.value()), file.string() + ": " + error.message());
    struct stat info {};
    if (stat(real.c_str(), &info) != 0) {
        const int stat_error = errno;
        return Error(base::code_for_errno(stat_error), real.string() + ": " + std::strerror(stat_error));
    }
    const auto kind = kind_of(info);
    if (!kind)
        return Error(base::kParamErr, real.string() + " is neither a file nor a folder");
    const std::string& path = real.native();
    if (path.size() > kAliasMaxPathLength)
        return Error(base::kParamErr,
                     "a path of " + std::to_string(path.size()) + " bytes is too long to record");

    // The field order must stay the same as in decode. The path is the canonical one, so it is
    // absolute and never empty.
    base::ByteWriter writer;
    writer.put_bytes(kMagic)
        .put_u16(kVersion)
        .put_u16(static_cast<uint16_t>(*kind))
        .put_u32(static_cast<uint32_t>(kAliasHeaderSize + path.size()))
        .put_u64(info.st_dev)
        .put_u64(info.st_ino)
        .put_u64(*kind == AliasKind::Folder ? 0 : static_cast<uint64_t>(info.st_size))
        .put_i64(info.st_mtim.tv_sec)
        .put_u32(static_cast<uint32_t>(info.st_mtim.tv_nsec))
        .put_u16(static_cast<uint16_t>(path.size()))
        .put_u16(0)
        .put_bytes(std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
    return std::move(writer).take();
}

Result<std::filesystem::path> resolve_alias(std::span<const uint8_t> record) {
    auto fields = decode(record);
    if (!fields)
        return fields.error();
    // Search order is the recorded path, the recorded folder, the parent, then each sibling of the
    // recorded folder.
    const std::filesystem::path recorded(fields->path);

    struct stat info {};
    const bool exists = stat(recorded.c_str(), &info) == 0;
    if (exists && same_identity(*fields, info))
        return recorded;

    const std::filesystem::path folder = recorded.parent_path();
    const std::filesystem::path parent = folder.parent_path();
    if (auto scan = scan_folder(folder, *fields, false); scan.found)
        return *scan.found;
    if (parent != folder) {
        auto scan = scan_folder(parent, *fields, true);
        if (scan.found)
            return *scan.found;
        for (const auto& sibling : scan.subfolders) {
            // The recorded folder was already scanned above.
            if (sibling == folder)
                continue;
            if (auto inner = scan_folder(sibling, *fields, false); inner.found)
                return *inner.found;
        }
    }
    // A file saved by replacing it has a new inode. When nothing was found by identity, a file of
    // the same kind at the recorded path is accepted.
    if (exists && kind_of(info) == fields->kind)
        return recorded;
    return Error(base::kFnfErr, "the file the alias names is gone: " + fields->path);
}

} // namespace corvane::workspace
