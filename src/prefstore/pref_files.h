// Files in the user's Preferences folder: the backup of the preference file, and the choice of a legacy
// binary preference file from an older release.
//
// The folder is treated as matching names without regard to letter case, as the system expects of it:
// a name finds the file on disk whatever the case of either (an exact match first), so the backup of
// "com.Corvane.Trackdeck.plist" copies the domain's "com.corvane.trackdeck.plist".
//
// Failures are results, never messages, except where a function says so. Nothing calls back.
#pragma once

#include "agent_services/utility/files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::prefstore {

inline constexpr std::string_view kPrefFileName = "com.Corvane.Trackdeck.plist";
inline constexpr std::string_view kPrefBackupName = "~com.Corvane.Trackdeck.plist";
inline constexpr std::string_view kLegacyPrefFileName = "com.corvane.trackdeck.pref";
inline constexpr std::string_view kLegacyPrefBackupName = "~com.corvane.trackdeck.pref";
inline constexpr std::string_view kOldPrefFileName = "TrackDeck Preferences";
inline constexpr std::string_view kOldestPrefFileName = "Corvane Preferences";

// The name on disk in `folder` of the file called `name` regardless of case: an exact match, else the
// first match in name order. Nothing when there is none.
std::optional<std::string> find_pref_file_name(const std::filesystem::path& folder, std::string_view name);

enum class BackupMode { Copy, Move };

// Copies the named file of the user's Preferences folder to `backup_name` (replacing an older backup),
// and with BackupMode::Move deletes the original afterwards. 1 on success, also when there is no such
// file; 0 when any step fails.
int backup_pref_file(std::string_view name, std::string_view backup_name, BackupMode mode);

// Removes what a save that was killed left beside `pref_file`: regular files of the user named
// ".<name>.tmp-*". It takes the lock that saves of the file hold, so no save in progress loses its
// temporary file (never call it while this process synchronizes the file). The number removed.
int remove_stale_temporary_files(const std::filesystem::path& pref_file);

// How the user's preference file stands: missing, a regular file of the user (it may be read and
// replaced), or anything else (a link, another user's file, not a regular file), which is neither read
// nor replaced.
enum class PrefFileOwnership { Missing, Own, Foreign };
PrefFileOwnership pref_file_ownership(const std::filesystem::path& pref_file);

// How a legacy file begins: with a three-character version, or (the oldest file) without one.
enum class LegacyLayout { Versioned, Unversioned };

struct LegacyRead {
    bool loaded = false; // the file's settings reached the driver
    int flag = 0;        // 1 for a version "200" file
};

// Reads an open legacy file into the driver.
using LegacyFileReader = std::function<LegacyRead(agent_services::FileRef file, LegacyLayout layout)>;

// Chooses the legacy file to migrate: "com.corvane.trackdeck.pref" (deleting the older leftovers when it
// exists), else "TrackDeck Preferences", else "Corvane Preferences" (unversioned), and hands it to
// `reader`. 1 when a file was found and loaded; `flag` then holds the reader's flag. Without a reader
// nothing is read.
int read_prefs(const LegacyFileReader& reader, int* flag);

} // namespace corvane::prefstore
