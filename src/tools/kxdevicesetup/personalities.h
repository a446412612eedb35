// Rewriting a keyboard driver's personalities from the device files.
//
// A driver's Info.plist is a dictionary; only its "IOKitPersonalities" (personality name -> personality
// dictionary) is replaced, every other key is written back as read. The template is the first
// personality in enumeration order. Each suitable device gets a deep copy of the template, keyed by the
// device's name, with its identity set (USB: "idVendor", "idProduct", "bInterfaceNumber"; Bluetooth:
// "VendorIDSource", "VendorID", "ProductID", all unsigned integers) and then the behaviour keys of the
// driver's role copied from the device file when it has them. Device names and values are only ever
// data in the property list.
//
// Errors are the program's result codes below; messages go to the system log (verbose ones only in
// verbose mode). A driver file is replaced only after its whole new list was built, through a temporary
// file in the same folder and a rename, so on any failure the original stays byte-identical.
// Nothing calls back.
#pragma once

#include "platform/cf/value.h"
#include "tools/kxdevicesetup/system_log.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::kxdevicesetup {

enum ResultCode : int32_t {
    kUpdated = 0,                // every driver asked for was updated
    kBadCommandLine = -1,        // usage printed
    kDeviceBundleNotLoaded = -2, // the device bundle could not be loaded
    kDriverPlistUnreadable = -3, // the driver Info.plist could not be read as a dictionary
    kNoTemplatePersonality = -4, // no personality to use as the template
    kPersonalityListFailed = -5, // the personality list could not be built
    kNoMutableCopy = -6,         // no copy of the Info.plist could be made
    kDriverPlistNotWritten = -7, // the Info.plist could not be written
};

enum class DriverVariant { Usb, Bluetooth };
// The main extended driver, or the base (and old base) driver.
enum class DriverRole { Main, Base };

// The value of up to 8 hexadecimal digits at the start of `text` (no prefix); stops at the first other
// character. An empty text gives 0.
uint32_t axtoul(std::string_view text);

// The first personality of the Info.plist dictionary; none when "IOKitPersonalities" is missing, is not
// a dictionary, is empty, or its first entry is not a dictionary.
std::optional<cf::Value> get_first_personality(const cf::Dictionary& info_plist);

// Stores a copy of the template with the USB identity under `name` in `list` (replacing an entry of that
// name) and returns it; none (with a log message) when the copy cannot be made.
std::optional<cf::Value> add_new_personality(cf::Dictionary& list, const cf::Value& template_personality,
                                             const std::string& name, uint32_t vendor_id, uint32_t product_id,
                                             uint32_t interface_number, SystemLog& log);

// The same with the Bluetooth identity.
std::optional<cf::Value> add_new_bluetooth_personality(cf::Dictionary& list,
                                                       const cf::Value& template_personality,
                                                       const std::string& name, uint32_t bluetooth_id_source,
                                                       uint32_t vendor_id, uint32_t product_id,
                                                       SystemLog& log);

// The new "IOKitPersonalities" dictionary (possibly empty); none when a personality could not be made.
std::optional<cf::Value> build_personality_list(const std::vector<cf::Value>& device_files,
                                                const cf::Value& template_personality, DriverVariant variant,
                                                DriverRole role, SystemLog& log);

// Rewrites one driver's Info.plist; returns kUpdated or the failure's code.
int32_t update_plist_from_dirt(const std::vector<cf::Value>& device_files,
                               const std::filesystem::path& info_plist, DriverVariant variant,
                               DriverRole role, SystemLog& log);

} // namespace corvane::kxdevicesetup
