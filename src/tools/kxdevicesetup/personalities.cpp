/*
 * Turns a set of device files into a driver's "IOKitPersonalities" dictionary and writes it back
 * into that driver's Info.plist. update_plist_from_dirt reads the plist and takes its first
 * personality as the template through get_first_personality. It then calls build_personality_list,
 * which checks each device file's identity and variant and stores a deep copy of the template
 * under the device's name through add_new_personality or add_new_bluetooth_personality. The role's
 * behaviour keys are then copied in. The plist is written, keeping the old file's permission bits,
 * only after the whole list was built.
 */
#include "tools/kxdevicesetup/personalities.h"

#include "platform/cf/plist_io.h"
#include "tools/kxdevicesetup/device_files.h"

#include <sys/stat.h>

#include <array>
#include <new>

namespace corvane::kxdevicesetup {
namespace {

// Keys copied into a base-role personality when the device file has them; base and main share only
// "KeyboardID".
constexpr std::array<std::string_view, 7> kBaseBehaviourKeys = {
    "Swap command and alt", "Swap control and capslock", "Use MenuKey As RightClick",
    "Use MenuKey As Ctrl",  "Supports F-Lock",           "alt_handler_id",
    "KeyboardID",
};
constexpr std::array<std::string_view, 4> kMainBehaviourKeys = {"KeyIdent", "KeyBehavior", "NeedsMouseNub",
                                                                "KeyboardID"};

// Eight hex digits fill exactly 32 bits, so axtoul cannot overflow; any further digits are
// ignored.
constexpr size_t kMaxHexDigits = 8;

// The value 0 to 15 of one hex digit of either case, or -1 for any other character, which ends the
// number in axtoul.
int hex_digit_value(char character) {
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

// A hexadecimal identity string; anything else (absent, or another type) reads as 0.
uint32_t hex_value(const cf::Value& value) {
    const std::string* text = value.as_string();
    // Goes through axtoul, so "1a2b" gives 0x1a2b (6699), and a string whose first character is
    // not hex also gives 0, the same as an absent value.
    return text != nullptr ? axtoul(*text) : 0;
}

// A number read as an unsigned 32-bit value; none when absent or not a number.
std::optional<uint32_t> unsigned_number(const cf::Value& value) {
    auto read = value.number_as<uint32_t>();
    if (!read)
        return std::nullopt;
    return read->value;
}

// Stored as a 64-bit integer, so every uint32_t, including values above INT32_MAX, keeps its
// value.
cf::Value unsigned_value(uint32_t number) {
    return cf::Value::integer(static_cast<int64_t>(number));
}

const char* yes_no(bool flag) {
    return flag ? "Yes" : "No";
}

// A deep copy of the template stored under `name`, or none with the allocation message.
std::optional<cf::Value> copy_template(cf::Dictionary& list, const cf::Value& template_personality,
                                       const std::string& name, SystemLog& log) {
    cf::Value personality;
    try {
        personality = template_personality.deep_copy();
    } catch (const std::bad_alloc&) {
        personality = cf::Value();
    }
    // A thrown bad_alloc leaves a null value, so it ends here with the same log message as a copy
    // that is not a dictionary.
    if (personality.as_dictionary() == nullptr) {
        log.message("Unable to allocate Personality\n");
        return std::nullopt;
    }
    // set replaces any entry of the same name, so a later device file with a duplicate name takes
    // over that name's personality.
    list.set(name, personality);
    return personality;
}

void copy_behaviour_keys(const cf::Dictionary& device_file, DriverRole role, cf::Dictionary& personality) {
    // A key that objectForKeyRecursive does not find (a null result) leaves the template's own
    // value in place.
    auto copy = [&](std::string_view key) {
        cf::Value value = objectForKeyRecursive(device_file, key);
        if (!value.is_null())
            personality.set(key, value);
    };
    // Base role copies the seven base keys; any other role copies the four main keys.
    if (role == DriverRole::Base) {
        for (std::string_view key : kBaseBehaviourKeys)
            copy(key);
    } else {
        for (std::string_view key : kMainBehaviourKeys)
            copy(key);
    }
}

} // namespace

uint32_t axtoul(std::string_view text) {
    uint32_t value = 0;
    // Reads at most kMaxHexDigits characters and stops at the first non-hex one. "1f" gives 31,
    // "12g4" gives 0x12 = 18, "123456789" gives 0x12345678, and "0x1f" gives 0 because 'x' stops
    // it.
    for (size_t index = 0; index < text.size() && index < kMaxHexDigits; ++index) {
        const int digit = hex_digit_value(text[index]);
        if (digit < 0)
            break;
        // One nibble per digit: for "1f" the value goes 0, then 1, then 0x1f.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

std::optional<cf::Value> get_first_personality(const cf::Dictionary& info_plist) {
    const cf::Value* personalities = info_plist.find("IOKitPersonalities");
    if (personalities == nullptr)
        return std::nullopt;
    const cf::Dictionary* list = personalities->as_dictionary();
    if (list == nullptr || list->empty())
        return std::nullopt;
    // The template is the first entry in the dictionary's enumeration order; its name is not used.
    const cf::Value& first = list->entries().front().second;
    if (first.as_dictionary() == nullptr)
        return std::nullopt;
    return first;
}

std::optional<cf::Value> add_new_personality(cf::Dictionary& list, const cf::Value& template_personality,
                                             const std::string& name, uint32_t vendor_id, uint32_t product_id,
                                             uint32_t interface_number, SystemLog& log) {
    auto personality = copy_template(list, template_personality, name, log);
    if (!personality)
        return std::nullopt;
    cf::Dictionary& keys = *personality->as_dictionary();
    keys.set("idVendor", unsigned_value(vendor_id));
    keys.set("idProduct", unsigned_value(product_id));
    keys.set("bInterfaceNumber", unsigned_value(interface_number));
    return personality;
}

std::optional<cf::Value> add_new_bluetooth_personality(cf::Dictionary& list,
                                                       const cf::Value& template_personality,
                                                       const std::string& name, uint32_t bluetooth_id_source,
                                                       uint32_t vendor_id, uint32_t product_id,
                                                       SystemLog& log) {
    auto personality = copy_template(list, template_personality, name, log);
    if (!personality)
        return std::nullopt;
    cf::Dictionary& keys = *personality->as_dictionary();
    keys.set("VendorIDSource", unsigned_value(bluetooth_id_source));
    keys.set("VendorID", unsigned_value(vendor_id));
    keys.set("ProductID", unsigned_value(product_id));
    return personality;
}

std::optional<cf::Value> build_personality_list(const std::vector<cf::Value>& device_files,
                                                const cf::Value& template_personality, DriverVariant variant,
                                                DriverRole role, SystemLog& log) {
    cf::Value list;
    try {
        // If the empty list cannot be allocated, the whole build ends with no list.
        list = cf::Value::dictionary();
    } catch (const std::bad_alloc&) {
        log.message("Unable to allocate Personality Array\n");
        return std::nullopt;
    }
    cf::Dictionary& personalities = *list.as_dictionary();

    for (const cf::Value& device_file : device_files) {
        const cf::Dictionary* file = device_file.as_dictionary();
        // A device file that is not a dictionary is skipped without a message.
        if (file == nullptr)
            continue;
        // The device's name is the first key of its file; an empty file has no name, logs as
        // "(null)" and is skipped below.
        const std::optional<std::string> name =
            file->empty() ? std::nullopt : std::optional<std::string>(file->entries().front().first);
        const std::string shown_name = name.value_or("(null)");

        // The role picks the interface-number key. A file without that key, or whose value is not
        // a number, is left out of this driver only.
        const auto interface_number = unsigned_number(objectForKeyRecursive(
            *file, role == DriverRole::Base ? "BaseInterfaceNumber" : "ExtendedInterfaceNumber"));
        if (!interface_number) {
            log.verbose_message(
                role == DriverRole::Base
                    ? "Not adding device " + shown_name + " to base driver - no base interface number\n"
                    : "Not adding device " + shown_name + " to main driver - no extended interface number\n");
            continue;
        }
        // Vendor and product ids are hex strings and read 0 when missing; BluetoothIDSource is a
        // number and also reads 0 when missing.
        const uint32_t vendor_id = hex_value(objectForKeyRecursive(*file, "VendorID"));
        const uint32_t product_id = hex_value(objectForKeyRecursive(*file, "ProductID"));
        const uint32_t bluetooth_id_source =
            unsigned_number(objectForKeyRecursive(*file, "BluetoothIDSource")).value_or(0);

        // A device needs a nonzero vendor id, a nonzero product id and a name. A USB driver takes
        // only devices whose BluetoothIDSource is 0, and a Bluetooth driver only those with a
        // nonzero one. For example, ProductID "0" gives 0, so the device is skipped.
        const bool identified = vendor_id != 0 && product_id != 0 && name.has_value();
        const bool suits_variant =
            variant == DriverVariant::Usb ? bluetooth_id_source == 0 : bluetooth_id_source != 0;
        if (!identified || !suits_variant) {
            log.verbose_message("Unable to add device " + shown_name +
                                " to personalities due to missing information\n");
            continue;
        }

        std::optional<cf::Value> personality;
        if (variant == DriverVariant::Usb) {
            log.verbose_message("Adding USB personality for " + *name + " - VendorID=" +
                                std::to_string(vendor_id) + ", ProductID=" + std::to_string(product_id) +
                                ", InterfaceNumber=" + std::to_string(*interface_number) + "\n");
            personality = add_new_personality(personalities, template_personality, *name, vendor_id,
                                              product_id, *interface_number, log);
        } else {
            log.verbose_message("Adding Bluetooth personality for " + *name +
                                " - BluetoothIDSource=" + std::to_string(bluetooth_id_source) +
                                ", VendorID=" + std::to_string(vendor_id) +
                                ", ProductID=" + std::to_string(product_id) + "\n");
            personality = add_new_bluetooth_personality(personalities, template_personality, *name,
                                                        bluetooth_id_source, vendor_id, product_id, log);
        }
        // One failed copy abandons the whole list, so no plist is written with only part of its
        // devices.
        if (!personality)
            return std::nullopt;
        copy_behaviour_keys(*file, role, *personality->as_dictionary());
    }
    // When no device qualified, this is an empty dictionary, and the caller still writes it.
    return list;
}

int32_t update_plist_from_dirt(const std::vector<cf::Value>& device_files,
                               const std::filesystem::path& info_plist, DriverVariant variant,
                               DriverRole role, SystemLog& log) {
    log.verbose_message("\nUpdating Property List: " + info_plist.string() +
                        "\n    isBluetooth=" + yes_no(variant == DriverVariant::Bluetooth) +
                        "\n    isBaseDriver=" + yes_no(role == DriverRole::Base) + "\n");

    // An empty path counts as file not found without touching the file system. A read error and a
    // top level that is not a dictionary both give kDriverPlistUnreadable.
    auto contents = info_plist.empty() ? base::Result<cf::Value>(base::Error(base::kFnfErr))
                                       : cf::read_property_list_file(info_plist);
    if (!contents || contents->as_dictionary() == nullptr) {
        log.message("Unable to load driver Info.plist at " + info_plist.string() + "\n");
        return kDriverPlistUnreadable;
    }
    // The template is taken from the plist as read, before anything in it is changed.
    auto template_personality = get_first_personality(*contents->as_dictionary());
    if (!template_personality)
        return kNoTemplatePersonality;
    auto personalities = build_personality_list(device_files, *template_personality, variant, role, log);
    if (!personalities)
        return kPersonalityListFailed;

    cf::Value rewritten;
    try {
        // The deep copy carries every key except "IOKitPersonalities" into the written file as
        // read.
        rewritten = contents->deep_copy();
    } catch (const std::bad_alloc&) {
        log.message("Unable to make mutable dictionary\n");
        return kNoMutableCopy;
    }
    // The new list replaces the old one entirely, so personalities for devices no longer in the
    // device files are dropped.
    rewritten.as_dictionary()->set("IOKitPersonalities", *personalities);

    // The rewritten file keeps the permissions of the one it replaces.
    mode_t mode = 0644;
    // If stat fails, 0644 is kept. Masking with 07777 keeps the permission, setuid, setgid and
    // sticky bits and drops the file-type bits.
    if (struct stat status{}; ::stat(info_plist.c_str(), &status) == 0)
        mode = status.st_mode & 07777;
    if (!cf::write_property_list_file(info_plist, rewritten, mode).ok()) {
        log.message("Unable to write plist file at " + info_plist.string() +
                    ".  Not running as root, perhaps?\n");
        return kDriverPlistNotWritten;
    }
    return kUpdated;
}

} // namespace corvane::kxdevicesetup
