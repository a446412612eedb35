// The tool's reading of device files: the hexadecimal identities, the recursive look-up, and the shipped
// keyboard device bundle.
#include "platform/cf/plist_io.h"
#include "platform/cf/strings_table.h"
#include "tools/kxdevicesetup/device_files.h"
#include "tools/kxdevicesetup/personalities.h"
#include "value_printer.h"

#include <gtest/gtest.h>

namespace corvane::kxdevicesetup {
namespace {

// Builds a dictionary value from key and value pairs, set in the order given.
cf::Value dictionary(std::initializer_list<std::pair<std::string, cf::Value>> entries) {
    cf::Value value = cf::Value::dictionary();
    for (const auto& [key, item] : entries)
        value.as_dictionary()->set(key, item);
    return value;
}

// axtoul reads hexadecimal digits of either case from the start of the text. It stops at the first
// other character or after eight digits. "0x1A2B" stops at the x after the 0, and " 12" and "-12"
// stop at once and give 0.
TEST(Axtoul, ReadsUpToEightLeadingHexDigits) {
    struct Case {
        const char* text;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0},
        {"0x1A2B", 0},
        {"1a2b", 0x1A2B},
        {"01A2B", 0x1A2B},
        {"1A2B", 0x1A2B},
        {"123456789", 0x12345678},
        {"12G4", 0x12},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"ffffffff7", 0xFFFFFFFF},
        {" 12", 0},
        {"-12", 0},
        {"C0A5", 0xC0A5},
    };
    for (const Case& test_case : cases)
        EXPECT_EQ(axtoul(test_case.text), test_case.expected) << '"' << test_case.text << '"';
}

// The search looks at a dictionary's own keys before any nested dictionary, then at the children
// in order. Arrays are not searched, so Hidden is not found.
TEST(ObjectForKeyRecursive, UpperLevelThenFirstSiblingWins) {
    const cf::Value tree = dictionary({
        {"Device", dictionary({
                       {"First", dictionary({{"Key", cf::Value::integer(1)}, {"Deep", cf::Value::integer(7)}})},
                       {"Second", dictionary({{"Key", cf::Value::integer(2)}, {"Other", cf::Value::integer(3)}})},
                       {"List", [] {
                            cf::Value list = cf::Value::array();
                            list.as_array()->push_back(dictionary({{"Hidden", cf::Value::integer(4)}}));
                            return list;
                        }()},
                   })},
        {"Deep", cf::Value::integer(9)},
    });
    const cf::Dictionary& top = *tree.as_dictionary();
    EXPECT_EQ(objectForKeyRecursive(top, "Key"), cf::Value::integer(1));
    EXPECT_EQ(objectForKeyRecursive(top, "Other"), cf::Value::integer(3));
    EXPECT_EQ(objectForKeyRecursive(top, "Deep"), cf::Value::integer(9));
    EXPECT_TRUE(objectForKeyRecursive(top, "Hidden").is_null());
    EXPECT_TRUE(objectForKeyRecursive(top, "Missing").is_null());
    // The result is the stored value itself and not a copy, as same_object shows.
    EXPECT_TRUE(objectForKeyRecursive(top, "Device").same_object(top.get("Device")));
}

// The shipped bundle must serve this tool and the keyboard agent and pane, which read the same files with
// the stricter rules of the agents: "Version" "2.0.0", at most 255 entries, "KeyboardID" at the top of
// the device dictionary, names localised by the "InfoPlist" table.
TEST(ShippedKeyboardDevices, DescribeTheKeyboards) {
    // CORVANE_SHIPPED_KXDEVICES is a path given by the build, and the bundle there must hold
    // exactly three device files.
    const std::filesystem::path bundle = CORVANE_SHIPPED_KXDEVICES;
    auto devices = load_dirt_plists(bundle);
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 3u);

    auto strings = cf::StringsTable::read_file(bundle / "Contents/Resources/English.lproj/InfoPlist.strings");
    ASSERT_TRUE(strings.ok()) << strings.error().context();

    int bluetooth = 0;
    int usb_with_flock = 0;
    int usb_without_flock = 0;
    for (const cf::Value& device : *devices) {
        const cf::Dictionary& file = *device.as_dictionary();
        // Each loaded device is a dictionary with one entry, from the name to the description,
        // although the raw files read below also hold "Version".
        ASSERT_EQ(file.size(), 1u);
        const auto& [name, description] = file.entries().front();
        SCOPED_TRACE(name);
        ASSERT_NE(description.as_dictionary(), nullptr);
        EXPECT_NE(strings->find(name), nullptr);
        EXPECT_TRUE(description.as_dictionary()->get("KeyboardID").is_number());
        // The tool rejects a VendorID or ProductID that axtoul reads as 0, so both must be
        // non-zero.
        EXPECT_NE(axtoul(*objectForKeyRecursive(file, "VendorID").as_string()), 0u);
        EXPECT_NE(axtoul(*objectForKeyRecursive(file, "ProductID").as_string()), 0u);
        EXPECT_TRUE(objectForKeyRecursive(file, "ExtendedInterfaceNumber").is_number());
        EXPECT_TRUE(objectForKeyRecursive(file, "BaseInterfaceNumber").is_number());
        for (const char* key : {"Swap command and alt", "Swap control and capslock",
                                "Use MenuKey As RightClick", "Use MenuKey As Ctrl", "Supports F-Lock",
                                "alt_handler_id", "KeyIdent", "KeyBehavior", "NeedsMouseNub"})
            EXPECT_FALSE(objectForKeyRecursive(file, key).is_null()) << key;

        // A missing or non-boolean value reads as false.
        const bool flock = objectForKeyRecursive(file, "Supports F-Lock").as_bool().value_or(false);
        // A device with a non-zero BluetoothIDSource counts as Bluetooth. A missing or non-numeric
        // one falls back to a default NumberRead and is counted as USB, split by F-Lock support.
        if (objectForKeyRecursive(file, "BluetoothIDSource")
                .number_as<uint32_t>()
                .value_or(cf::NumberRead<uint32_t>{})
                .value != 0)
            ++bluetooth;
        else if (flock)
            ++usb_with_flock;
        else
            ++usb_without_flock;
    }
    EXPECT_EQ(bluetooth, 1);
    EXPECT_EQ(usb_with_flock, 1);
    EXPECT_EQ(usb_without_flock, 1);

    // Checks each raw .plist in Resources: the Version that the loaded form does not show, the
    // agents' limit on entries, and that no file name starts with a dot.
    for (const auto& entry : std::filesystem::directory_iterator(bundle / "Contents/Resources")) {
        if (entry.path().extension() != ".plist")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto raw = cf::read_property_list_file(entry.path());
        ASSERT_TRUE(raw.ok());
        EXPECT_EQ(raw->as_dictionary()->get("Version"), cf::Value::string("2.0.0"));
        EXPECT_LE(raw->as_dictionary()->size(), 255u);
        EXPECT_NE(entry.path().filename().string().front(), '.');
    }
}

} // namespace
} // namespace corvane::kxdevicesetup
