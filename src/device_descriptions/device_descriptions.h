// The device description bundle: a bundle of property lists that says what each supported device is
// (identity on the bus, kind, buttons, wheel and ring, presets, acceleration class, battery). The mouse
// agent turns every device into an 80-byte descriptor and hands the sorted table to the mouse driver; it
// also looks devices up for their name and whether their battery is rechargeable. The panes and the
// keyboard programs read bundles of the same format, each with its own file filter.
//
// Device files are the bundle's "plist" resources that pass the reader's filter, in file-name order. A
// file is used when its top level is a dictionary of 1 to 255 entries holding "Version" = "2.0.0"; every
// other entry whose value is a dictionary is one device, named by its key. Files that cannot be read or
// parsed are reported on standard error and passed over; files of another version are passed over
// silently.
//
// Errors: -10030 (kDirtBundleMissing) when the bundle cannot be opened, -10031 (kDescriptorTableFailed)
// when the table cannot be made; driver requests return their own codes. Callbacks given to
// `enumerate_tddevices` run synchronously, before it returns. Nothing here keeps state between calls.
#pragma once

#include "driverapi/driver_channel.h"
#include "driverapi/requests.h"
#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/cf/value.h"
#include "platform/iokit/driver_services.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::device_descriptions {

inline constexpr char kDirtBundleName[] = "TDDevices.tddev";
inline constexpr std::string_view kDeviceFileVersion = "2.0.0";
inline constexpr char kADBID32MouseClassName[] = "com_corvane_trackdeck_iokit_ADBID32Mouse";

enum DeviceDescriptionResult : int {
    kDirtBundleMissing = -10030,
    kDescriptorTableFailed = -10031,
};

// Whether a reader takes a device file (`file` is its full path).
using DeviceFileFilter = std::function<bool(const std::filesystem::path& file)>;
// The mouse agent's filter: every file except those whose name begins with ".".
bool agent_file_filter(const std::filesystem::path& file);

// Called for every device: its name and dictionary. 0 goes on; anything else ends the enumeration.
using DeviceCallback = std::function<int(const std::string& name, const cf::Dictionary& device)>;

// The record the mouse driver takes for each device (80 bytes, host byte order). Text fields hold at
// most 9 bytes in the system encoding; the defaults are those of a device whose file says nothing.
struct td_device_descriptor {
    static constexpr std::size_t kIdBytes = 10; // with the terminating NUL

    std::string product_id;
    std::string vendor_id;
    int32_t interface_number = 0;
    int16_t dev_type = 1;
    int16_t dev_kind = 1;
    uint32_t unique_id = 0;
    int32_t adb_resolution = 0;
    int32_t button_count = 1;
    bool has_wheel = false;
    bool has_ring = false;
    bool has_pan_wheel = false;
    int16_t num_presets = 0;
    int16_t first_preset = 0;
    int16_t move_multiplier = 10;
    int16_t wireless_battery_id = 0;
    bool is_wheel_reversed = false;
    int16_t accel_table_index = 0;
    int32_t special_keys = 0;
    int32_t bluetooth_id_source = 0;
    int32_t keyboard_id = 0;

    [[nodiscard]] driverapi::DeviceDescriptorBytes encode() const;
    // Reads a record back; any non-zero flag word reads as true.
    static td_device_descriptor decode(std::span<const uint8_t, driverapi::kDeviceDescriptorBytes> bytes);

    friend bool operator==(const td_device_descriptor&, const td_device_descriptor&) = default;
};

// The bundle "TDDevices.tddev" in the folder that holds the application bundle at `application`;
// kDirtBundleMissing when it cannot be opened.
base::Result<cf::Bundle> dirt_bundle_create(const std::filesystem::path& application);

// Calls `callback` for every device of every usable file that passes `filter`. Returns 0, the first
// non-zero result of the callback, or a negative code when the bundle's resources cannot be listed.
int enumerate_tddevices(const cf::Bundle& bundle, const DeviceFileFilter& filter,
                        const DeviceCallback& callback);

// Fills the fields named by the dictionary's keys, at any level of nesting, in enumeration order: when a
// key occurs more than once, the last one read wins. Values of another type than the key's are ignored.
void convert_plist_to_dev_desc(td_device_descriptor& descriptor, const cf::Dictionary& device);

// Appends the descriptor of one device to `table`: 0, or kMemFullErr (with its message) when the table
// cannot grow.
int device_descriptors_from_plist(const std::string& name, const cf::Dictionary& device,
                                  std::vector<td_device_descriptor>& table);

// Every device's descriptor, sorted by unique ID, largest first (as unsigned numbers); devices with the
// same ID keep file order.
base::Result<std::vector<td_device_descriptor>> device_properties_copy(const cf::Bundle& bundle,
                                                                       const DeviceFileFilter& filter);
std::vector<driverapi::DeviceDescriptorBytes> encode_table(std::span<const td_device_descriptor> table);

// Sends the descriptor table of the bundle beside `application` to the driver (initialise-driver
// request). 0; kDirtBundleMissing; kDescriptorTableFailed; or the request's negative code.
int setDeviceDescriptors(driverapi::DriverChannel& channel, const std::filesystem::path& application);

struct LowBatteryInfo {
    std::string name;
    int32_t rechargeable = 0; // "Info" -> "Rechargeable", 0 when absent
};

// Enumeration callback of the battery lookup: for a device whose top-level "UniqueID" is `unique_id`,
// fills `info` and returns 1; else 0.
int find_device_recharge(const std::string& name, const cf::Dictionary& device, uint32_t unique_id,
                         LowBatteryInfo& info);
// Looks the device up in the bundle beside `application`: 0 and `info` filled when found, else -1.
int get_lobat_info_from_DIRT(const std::filesystem::path& application, uint32_t unique_id,
                             LowBatteryInfo& info);

// Asks every ADB-ID32 mouse to update its firmware (structure method 0, four zero bytes, no output).
// The number of devices that accepted the call, or the registry's negative code when no driver host can
// be reached. A device that fails is passed over.
int updateADBID32Firmware(iokit::DriverServices& services);

} // namespace corvane::device_descriptions
