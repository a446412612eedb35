// The pane's reading of the device description bundle ("TDDevices.tddev" in the pane's Support folder):
// the device files it accepts, finding a device by unique ID, looking a key up anywhere in a device's
// description, and a device's display name. The pane reads the bundle itself, with rules of its own that
// differ slightly from the agent's: a file without "Version" is accepted, one with any other version is
// dropped; every file whose name does not begin with "." is read.
//
// Messages: an unreadable file is reported on standard error as
// "TrackDeck Preferences: Invalid device property list in file - <path>" and passed over.
// Nothing here keeps state beyond the `DirtPlists` value; nothing calls back.
#pragma once

#include "platform/cf/bundle.h"
#include "platform/cf/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

inline constexpr char kDirtBundleFile[] = "TDDevices.tddev";
inline constexpr char kButtonLayoutKey[] = "ButtonLayoutNib";

struct DirtPlists {
    // The device bundle, when it was found.
    std::optional<cf::Bundle> bundle;
    // Each accepted file's top-level dictionary, "Version" removed, in file-name order.
    std::vector<cf::Value> descriptions;
};

// The bundle in `support_dir`, and its accepted files.
DirtPlists load_dirt_plists(const std::filesystem::path& support_dir);

// The value for `key` at this level, else the first found in the nested dictionaries, in order.
cf::Value object_for_key_recursive(const cf::Dictionary& dictionary, std::string_view key);

// The first description whose "UniqueID" (found anywhere in it) is `unique_id`, or null.
const cf::Dictionary* find_dirt_device(const DirtPlists& plists, int32_t unique_id);

// A key of a device's description (null for none); a boolean feature ("HasWheel", ...), false when absent.
cf::Value find_dirt_key(const cf::Dictionary* description, std::string_view key);
bool dirt_feature(const cf::Dictionary* description, std::string_view key);

// The device's name: its first key through the bundle's "InfoPlist" table, cut at "@", looked up again.
std::optional<std::string> dirt_device_name(const DirtPlists& plists, const cf::Dictionary* description);

} // namespace corvane::mouse_pane
