// The binary preference files of older releases, decoded into plain values before anything reaches the
// driver. Two layouts exist: a version "200" file (acceleration, chording speed, global dataspaces, then
// application sets with the driver's cache data) and the old layout (no version, "100", "101" or any
// other version: acceleration, the buttons' action lists and names, dataspaces, then application item 17
// and the chording speed unless the version is "100"). Values are in host byte order.
//
// Every count, length and size is checked against the bytes that remain before it is used: a negative
// count, a length past the end, a dataspace longer than the file's declared largest one, a file larger
// than kMaxLegacyFileBytes, refuse the whole file with one line saying why. Nothing is allocated beyond
// what the file holds. The trailing application item 17 and chording speed of the old layout are optional,
// as older releases wrote them: a file that ends before them is complete.
//
// Pure: no driver, no files, no callbacks.
#pragma once

#include "driverapi/action_records.h"
#include "platform/base/result.h"
#include "prefstore/pref_files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::prefstore {

// Larger files are refused unread.
inline constexpr std::size_t kMaxLegacyFileBytes = 16u << 20;
inline constexpr std::size_t kLegacyVersionBytes = 3;
inline constexpr std::size_t kLegacyAccelerationBytes = 3;
inline constexpr std::size_t kLegacyChordBytes = 4;
inline constexpr std::size_t kLegacyAppItem17Bytes = 434;
inline constexpr std::size_t kLegacySetLabelBytes = 32;
inline constexpr std::size_t kLegacySetApplicationBytes = 128;
// A menu index travels in 8 bits: a button has at most 256 names (its own and 255 items).
inline constexpr std::size_t kMaxLegacyNamesPerButton = 256;

enum class LegacyFormat {
    Version200,
    Version100, // 25 buttons, default chords and scrolling, no application item 17
    Version101, // 26 buttons; application item 8 reset
    OtherVersion,
    Unversioned,
};

struct LegacyDataspace {
    int16_t id = 0;
    std::vector<uint8_t> data;
};

struct LegacyAppSet {
    std::string label;       // system encoding, at most 31 bytes
    std::string application; // system encoding, at most 127 bytes
    std::vector<uint8_t> cache;
};

struct LegacySettings {
    LegacyFormat format = LegacyFormat::Unversioned;
    uint8_t acceleration_level = 0;
    // Version "200": always; old layout: when the file holds it.
    std::optional<std::array<uint8_t, kLegacyChordBytes>> chord_speed;
    std::vector<LegacyDataspace> dataspaces;

    // Old layout: one list and one run of names (menu index 0, 1, ...) per button.
    std::vector<std::vector<driverapi::act_item>> action_lists;
    std::vector<std::vector<driverapi::action_list_info>> names;
    std::optional<std::array<uint8_t, kLegacyAppItem17Bytes>> app_item17;

    // Version "200": the application sets in file order (set 0 first).
    std::vector<LegacyAppSet> app_sets;
};

// The number of buttons of the old layout: 25 for "100", 26 otherwise.
std::size_t legacy_button_count(LegacyFormat format);

// Decodes a whole file. Errors: kParamErr with a context of one line (no newline) saying why the file
// is refused.
base::Result<LegacySettings> parse_legacy_file(std::span<const uint8_t> bytes, LegacyLayout layout);

} // namespace corvane::prefstore
