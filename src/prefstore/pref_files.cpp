/*
 * Finds, backs up and reads preference files in the preferences folder, and removes a save's
 * leftover temporary files. Name lookups fall back to a case-insensitive match, and the lexically
 * smallest match wins when several differ only in case. read_prefs picks the newest legacy file
 * present, opens it, and hands it to the supplied reader. It closes the file before judging the
 * result. Temporary-file removal takes an exclusive flock on the ".lock" file, so it waits for any
 * save holding that lock.
 */
#include "prefstore/pref_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace corvane::prefstore {
namespace {

using agent_services::sfilepath;

// Deleted only when the current legacy file is found.
constexpr std::array<std::string_view, 4> kLegacyLeftovers = {
    "TrackDeck Preferences", "TrackDeck Preferences.old", "Corvane Preferences", "Corvane Preferences.old"};

// Folds only ASCII A–Z; strings of different length never match.
bool same_ignoring_case(std::string_view first, std::string_view second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](char a, char b) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(a) == lower(b);
    });
}

// The legacy file's name as found: in the folder regardless of case, else wherever the location's search
// of the system folders finds it.
std::optional<std::string> legacy_file(const sfilepath& location, std::string_view name) {
    if (auto found = find_pref_file_name(location.directory, name))
        return found;
    if (agent_services::file_exists(name, location))
        return std::string(name);
    return std::nullopt;
}

} // namespace

// An existing exact name wins, even a dangling symlink, because symlink_status does not follow
// links. Otherwise the folder is scanned, and a directory error ends the scan with whatever
// matched so far.
std::optional<std::string> find_pref_file_name(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    if (std::filesystem::symlink_status(folder / name, error).type() !=
            std::filesystem::file_type::not_found &&
        !error)
        return std::string(name);
    std::vector<std::string> matches;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string candidate = entry->path().filename().string();
        if (same_ignoring_case(candidate, name))
            matches.push_back(std::move(candidate));
    }
    if (matches.empty())
        return std::nullopt;
    // The smallest name in byte order is taken, so the choice does not depend on directory order.
    return *std::min_element(matches.begin(), matches.end());
}

// Returns 0 when the preferences folder is unknown or the copy or delete fails, and 1 when done or
// when there is no source to back up. An existing backup found under other casing is overwritten
// in place. Move deletes the source only after the copy succeeded.
int backup_pref_file(std::string_view name, std::string_view backup_name, BackupMode mode) {
    auto location = agent_services::get_prefs_filepath();
    if (!location.ok())
        return 0;
    const auto source = find_pref_file_name(location->directory, name);
    if (!source)
        return 1;
    const std::string target =
        find_pref_file_name(location->directory, backup_name).value_or(std::string(backup_name));
    if (!agent_services::copy_file(*source, *location, target, *location).ok())
        return 0;
    if (mode == BackupMode::Move && !agent_services::delete_file(*source, *location).ok())
        return 0;
    return 1;
}

int remove_stale_temporary_files(const std::filesystem::path& pref_file) {
    std::filesystem::path lock_path = pref_file;
    lock_path += ".lock";
    // O_NOFOLLOW keeps a symlinked lock file from being opened.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // Without the lock file no save ever ran here, so nothing was left behind.
    if (lock < 0)
        return 0;
    int locked;
    do {
        // flock is retried when a signal interrupts it. On any other failure nothing is removed
        // and the result is 0.
        locked = ::flock(lock, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    int removed = 0;
    if (locked == 0) {
        const std::string prefix = "." + pref_file.filename().string() + ".tmp-";
        std::error_code error;
        for (std::filesystem::directory_iterator entry(pref_file.parent_path(), error), end;
             !error && entry != end; entry.increment(error)) {
            const std::filesystem::path path = entry->path();
            struct stat info {};
            if (!path.filename().string().starts_with(prefix) || ::lstat(path.c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
                continue;
            if (::unlink(path.c_str()) == 0)
                ++removed;
        }
    }
    ::close(lock);
    return removed;
}

PrefFileOwnership pref_file_ownership(const std::filesystem::path& pref_file) {
    struct stat info {};
    // Only ENOENT means Missing; any other lstat error is treated as Foreign.
    if (::lstat(pref_file.c_str(), &info) != 0)
        return errno == ENOENT ? PrefFileOwnership::Missing : PrefFileOwnership::Foreign;
    // A symlink or non-regular file is Foreign even when owned.
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() ? PrefFileOwnership::Own
                                                               : PrefFileOwnership::Foreign;
}

int read_prefs(const LegacyFileReader& reader, int* flag) {
    auto location = agent_services::get_prefs_filepath();
    if (!location.ok())
        return 0;
    std::optional<std::string> chosen;
    LegacyLayout layout = LegacyLayout::Versioned;
    // Priority: kLegacyPrefFileName, then kOldPrefFileName (both versioned), then
    // kOldestPrefFileName unversioned. The leftovers are deleted whenever the first is found,
    // before and regardless of whether its read succeeds.
    if ((chosen = legacy_file(*location, kLegacyPrefFileName))) {
        for (std::string_view leftover : kLegacyLeftovers)
            if (const auto found = find_pref_file_name(location->directory, leftover))
                (void)agent_services::delete_file(*found, *location);
    } else if (!(chosen = legacy_file(*location, kOldPrefFileName))) {
        chosen = legacy_file(*location, kOldestPrefFileName);
        layout = LegacyLayout::Unversioned;
    }
    if (!chosen)
        return 0;

    const agent_services::FileRef file =
        agent_services::open_file(*chosen, *location, agent_services::Permission::Read);
    if (file == agent_services::kNoFile)
        return 0;
    // With no reader the read counts as not loaded, so the result is 0.
    const LegacyRead read = reader ? reader(file, layout) : LegacyRead{};
    (void)agent_services::close_file(file);
    if (!read.loaded)
        return 0;
    // *flag is written only on success.
    if (flag != nullptr)
        *flag = read.flag;
    return 1;
}

} // namespace corvane::prefstore
