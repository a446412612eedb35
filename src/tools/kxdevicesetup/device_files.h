// The keyboard device bundle as kxdevicesetup reads it.
//
// The device files are the bundle's resources of type "plist" (those in Contents/Resources and its
// language folders), every one of them: names beginning with "." count too, and there is no limit on
// the number of top-level entries. A file is used when its top level is a dictionary with no "Version",
// or with "Version" equal to the string "2.0.0"; "Version" is then removed. Each file is one device:
// its name is the file's first key, and its values are found anywhere in the file with
// `objectForKeyRecursive`.
//
// Errors: `load_dirt_plists` fails only when no bundle can be opened at the path (or its resource
// folders cannot be listed); files that cannot be read, are not dictionaries or are of another version
// are passed over silently. The returned dictionaries belong to the caller. Nothing calls back.
#pragma once

#include "platform/cf/value.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::kxdevicesetup {

inline constexpr std::string_view kDeviceFileVersion = "2.0.0";

// The device files of the bundle at `bundle_path`, in file-name order; none when no bundle can be opened.
std::optional<std::vector<cf::Value>> load_dirt_plists(const std::filesystem::path& bundle_path);

// The value for `key` in `dictionary` or, failing that, in its nested dictionaries, searched depth first
// in enumeration order: a key at an upper level wins over a deeper one, and the first sibling wins among
// siblings. Arrays are not searched. Null when the key is found nowhere.
cf::Value objectForKeyRecursive(const cf::Dictionary& dictionary, std::string_view key);

} // namespace corvane::kxdevicesetup
