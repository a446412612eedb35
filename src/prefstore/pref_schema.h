// The shape of the agent's preference property list and the preference tree that mirrors it: every key,
// its kind of value and the driver item it is exchanged with, plus `create_pref_tree`, which builds the
// tree with the handlers of every node.
//
//   TDPrefData
//     ApplicationSetData        one dictionary per application set, keyed by the set's name
//       <set>/ApplicationName   the application the set belongs to
//       <set>/ButtonData        LeftButton ... ButtonID_16: the set's responses (set/get responses)
//       <set>/ScrollingData     ScrollSpeed, ClockWiseIsUp, SwapScrollAxis (application item 72)
//     SystemWideData
//       AccelerationData        five levels (global item 2)
//       AccelerationTableData   five tables of Thresholds and MultiplierRows (global items 93 to 97)
//       ChordingSpeedData       (global item 9)
//       GlobalButtonData        PresetButton1 ... PresetButton6
//     PrefVersion
//
// A read pass (preferences to driver) and a write pass (driver to preferences) are one recursive pass
// over the tree (pref_tree.h). The write pass stores only what differs from the defaults or was already
// stored, and never drops or blanks a stored value because the driver could not be read: such a node
// keeps what it had. Messages go to standard error with the system's texts.
//
// Ownership: the handlers keep a reference to the SchemaContext, which must outlive the tree. Handlers
// run only inside a pass; single-threaded.
#pragma once

#include "driverapi/driver_channel.h"
#include "platform/base/packed.h"
#include "platform/cf/preferences.h"
#include "pref_tree/pref_tree.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::prefstore {

// Keys.
inline constexpr std::string_view kPrefDataKey = "TDPrefData";
inline constexpr std::string_view kApplicationSetDataKey = "ApplicationSetData";
inline constexpr std::string_view kDefaultSetName = "Default";
inline constexpr std::string_view kApplicationNameKey = "ApplicationName";
inline constexpr std::string_view kButtonDataKey = "ButtonData";
inline constexpr std::string_view kScrollingDataKey = "ScrollingData";
inline constexpr std::string_view kScrollSpeedKey = "ScrollSpeed";
inline constexpr std::string_view kClockWiseIsUpKey = "ClockWiseIsUp";
inline constexpr std::string_view kSwapScrollAxisKey = "SwapScrollAxis";
inline constexpr std::string_view kSystemWideDataKey = "SystemWideData";
inline constexpr std::string_view kAccelerationDataKey = "AccelerationData";
inline constexpr std::string_view kAccelerationTableDataKey = "AccelerationTableData";
inline constexpr std::string_view kThresholdsKey = "Thresholds";
inline constexpr std::string_view kMultiplierRowsKey = "MultiplierRows";
inline constexpr std::string_view kChordingSpeedDataKey = "ChordingSpeedData";
inline constexpr std::string_view kGlobalButtonDataKey = "GlobalButtonData";
inline constexpr std::string_view kPrefVersionKey = "PrefVersion";
// The one modifier key the system writes in a button dictionary.
inline constexpr std::string_view kNoModifiersKey = "No modifiers";

// The buttons of an application set, in child order, and the preset buttons.
inline constexpr std::array<std::string_view, 18> kSetButtonKeys = {
    "LeftButton",  "RightButton", "B3Button",    "B4Button",    "ChordButton", "BackChordButton",
    "WheelButton", "ButtonID_6",  "ButtonID_7",  "ButtonID_8",  "ButtonID_9",  "ButtonID_10",
    "ButtonID_11", "ButtonID_12", "ButtonID_13", "ButtonID_14", "ButtonID_15", "ButtonID_16",
};
inline constexpr std::array<std::string_view, 6> kPresetButtonKeys = {
    "PresetButton1", "PresetButton2", "PresetButton3", "PresetButton4", "PresetButton5", "PresetButton6",
};

// The five device classes: their level keys (in the order of the levels record), table keys and the
// global item of each table.
struct AccelerationClass {
    std::string_view level_key;
    std::string_view table_key;
    uint8_t table_item;
};
inline constexpr std::array<AccelerationClass, 5> kAccelerationClasses = {{
    {"Tball2AccelLevel", "Tball2AccelTable", 93},
    {"Mouse4AccelLevel", "Mouse4AccelTable", 94},
    {"Tball4AccelLevel", "Tball4AccelTable", 95},
    {"Mouse8AccelLevel", "Mouse8AccelTable", 96},
    {"Tball8AccelLevel", "Tball8AccelTable", 97},
}};

// Fetching the responses of the buttons of a set, modifiers 0: the range reaches past the last preset
// button, as the driver's range request allows.
inline constexpr uint8_t kFirstFetchedButton = 0;
inline constexpr uint8_t kLastFetchedButton = 25;

// ---- Driver records ----

// `accel_settings` (global item 2): one level per device class, in kAccelerationClasses order.
using accel_settings = std::array<uint8_t, 5>;

// `accel_table` (global items 93 to 97), 132 bytes in host byte order.
struct accel_table {
    static constexpr std::size_t kSize = 132;
    static constexpr std::size_t kThresholdCount = 12;
    static constexpr std::size_t kRowCount = 9;
    static constexpr std::size_t kColumnCount = 12;

    std::array<uint16_t, kThresholdCount> thresholds = {};
    std::array<std::array<uint8_t, kColumnCount>, kRowCount> multiplier_rows = {};

    [[nodiscard]] std::array<uint8_t, kSize> encode() const;
    // Nothing when `bytes` is not exactly 132 bytes.
    static std::optional<accel_table> decode(std::span<const uint8_t> bytes);
    friend bool operator==(const accel_table&, const accel_table&) = default;
};
CORVANE_ASSERT_BYTES((base::packed_size_v<std::array<uint16_t, 12>, std::array<uint8_t, 9 * 12>>),
                     accel_table::kSize);

// Chording speed (global item 9): u16 speed, then u16 0.
struct chord_speed_record {
    static constexpr std::size_t kSize = 4;
    uint16_t speed = 0;
    uint16_t reserved = 0;

    [[nodiscard]] std::array<uint8_t, kSize> encode() const;
    static std::optional<chord_speed_record> decode(std::span<const uint8_t> bytes);
};
CORVANE_ASSERT_BYTES((base::packed_size_v<uint16_t, uint16_t>), chord_speed_record::kSize);

// Scrolling (application item 72): u8 speed, u8 reserved, u16 flags.
inline constexpr uint16_t kScrollClockWiseIsUp = 0x0002;
inline constexpr uint16_t kScrollSwapAxis = 0x0004;
struct scrolling_record {
    static constexpr std::size_t kSize = 4;
    uint8_t speed = 1;
    uint8_t reserved = 0;
    uint16_t flags = 0;

    [[nodiscard]] std::array<uint8_t, kSize> encode() const;
    static std::optional<scrolling_record> decode(std::span<const uint8_t> bytes);
};
CORVANE_ASSERT_BYTES((base::packed_size_v<uint8_t, uint8_t, uint16_t>), scrolling_record::kSize);

// The application-set scratch the set node hands its children: the current set's name (at most 31
// bytes) and application name (at most 127 bytes), both in the system encoding.
struct appset_scratch {
    static constexpr std::size_t kNameBytes = 32;
    static constexpr std::size_t kApplicationBytes = 128;
    std::string name;
    std::string application;
};

// ---- The tree ----

// What the handlers talk to.
struct SchemaContext {
    driverapi::DriverChannel& channel;
    cf::Preferences& preferences;
    std::string domain;
    // Set by the root's write handler when the domain could not be stored.
    bool write_failed = false;
};

std::unique_ptr<pref_tree::PrefTree> create_pref_tree(SchemaContext& context);

} // namespace corvane::prefstore
