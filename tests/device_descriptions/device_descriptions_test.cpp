/*
 * Checks how device property lists become td_device_descriptor values, and how those descriptors
 * encode to and decode from their fixed byte layout. Later tests enumerate the .plist files of a
 * device bundle copied into a temporary folder, where the file filter, the error messages, the
 * callback's early stop and the size limit on files come into play. Tables built from the bundle
 * are checked for largest-id-first order, and the low-battery lookup is checked by unique id. A
 * final test runs every file of the shipped bundle through the same path and checks each device
 * against range rules.
 */
#include "device_descriptions/device_descriptions.h"
#include "platform/base/result.h"
#include "platform/cf/plist_io.h"
#include "platform/cf/strings_table.h"
#include "test_support.h"
#include "value_printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvane::device_descriptions {
namespace {

namespace fs = std::filesystem;

// A device dictionary from the XML of its entries.
cf::Value device(const std::string& entries) {
    // The entries are wrapped in a plist dict. If parsing fails, the test failure is recorded and
    // an empty dictionary is returned, so the caller still gets a descriptor.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" +
                            entries + "</dict></plist>";
    auto value = cf::parse_property_list({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()}, "test");
    EXPECT_TRUE(value.ok()) << value.error().context();
    return value.ok() ? *value : cf::Value::dictionary();
}

// The descriptor starts default-constructed, so any key that is absent or ignored leaves its
// default in place.
td_device_descriptor descriptor_of(const std::string& entries) {
    td_device_descriptor descriptor;
    convert_plist_to_dev_desc(descriptor, *device(entries).as_dictionary());
    return descriptor;
}

// Builds the URL by plain concatenation, with no escaping. It has to match the messages byte for
// byte.
std::string url(const fs::path& file) {
    return "file://" + file.string();
}

// Rules traced by the cases below. A MoveMultiplier that is absent or 0 gives 10. IsWireless
// without a battery id gives a battery id of 1. A battery id of 3, read first, stays 3 even when a
// later IsWireless or a nested 5 follows, but a battery id of 1 is replaced by a nested 4. For
// ButtonCount, nested dicts are searched at any depth and whichever value is read last wins. A
// value of the wrong type is ignored.
TEST(DeviceDescriptor, FillOrderAndSpecialRules) {
    struct Case {
        const char* name;
        const char* entries;
        int16_t move_multiplier;
        int16_t wireless_battery_id;
        int32_t button_count;
    };
    const Case cases[] = {
        {"nothing said", "", 10, 0, 1},
        {"move multiplier 0 means 10", "<key>MoveMultiplier</key><integer>0</integer>", 10, 0, 1},
        {"move multiplier kept", "<key>MoveMultiplier</key><integer>7</integer>", 7, 0, 1},
        {"wireless without battery", "<key>IsWireless</key><true/>", 10, 1, 1},
        {"not wireless", "<key>IsWireless</key><false/>", 10, 0, 1},
        {"wireless, then battery",
         "<key>IsWireless</key><true/><key>WirelessBatteryID</key><integer>3</integer>", 10, 3, 1},
        {"battery, then wireless",
         "<key>WirelessBatteryID</key><integer>3</integer><key>IsWireless</key><true/>", 10, 3, 1},
        {"a battery once read stays",
         "<key>WirelessBatteryID</key><integer>3</integer>"
         "<key>More</key><dict><key>WirelessBatteryID</key><integer>5</integer></dict>",
         10, 3, 1},
        {"battery 1 may be refined",
         "<key>WirelessBatteryID</key><integer>1</integer><key>More</key><dict><key>WirelessBatteryID</"
         "key><integer>4</integer></dict>",
         10, 4, 1},
        {"nested value read last wins",
         "<key>ButtonCount</key><integer>3</integer><key>More</key><dict><key>ButtonCount</key><integer>5</"
         "integer>"
         "</dict>",
         10, 0, 5},
        {"top-level value read last wins",
         "<key>More</key><dict><key>ButtonCount</key><integer>5</integer></dict><key>ButtonCount</"
         "key><integer>3</"
         "integer>",
         10, 0, 3},
        {"deeply nested",
         "<key>A</key><dict><key>B</key><dict><key>ButtonCount</key><integer>8</integer></dict></dict>", 10,
         0, 8},
        {"wrong type ignored", "<key>ButtonCount</key><string>4</string><key>MoveMultiplier</key><true/>", 10,
         0, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const td_device_descriptor descriptor = descriptor_of(test.entries);
        EXPECT_EQ(descriptor.move_multiplier, test.move_multiplier);
        EXPECT_EQ(descriptor.wireless_battery_id, test.wireless_battery_id);
        EXPECT_EQ(descriptor.button_count, test.button_count);
    }
}

// The product id is cut to nine characters. The vendor id is converted from UTF-8 to the system
// encoding, so é becomes the byte 0x8E. The whole descriptor is compared with one where only the
// listed fields are set, so HasWheelButton and DevTypeX must change nothing that equality
// compares.
TEST(DeviceDescriptor, EveryKeyFillsItsField) {
    const td_device_descriptor descriptor = descriptor_of(
        "<key>ProductID</key><string>ABCDEFGHIJKL</string><key>VendorID</key><string>Caf\xC3\xA9</string>"
        "<key>InterfaceNumber</key><integer>2</integer><key>DevType</key><integer>3</integer>"
        "<key>DevKind</key><integer>4</integer><key>UniqueID</key><integer>4294967295</integer>"
        "<key>ADBResolution</key><integer>300</integer><key>ButtonCount</key><integer>6</integer>"
        "<key>HasWheel</key><true/><key>HasRing</key><true/><key>HasPanWheel</key><true/>"
        "<key>NumPresets</key><integer>2</integer><key>FirstPreset</key><integer>1</integer>"
        "<key>IsWheelReversed</key><true/><key>AccelerationTableIndex</key><integer>3</integer>"
        "<key>SpecialKeys</key><integer>-5</integer><key>BluetoothIDSource</key><integer>2</integer>"
        "<key>KeyboardID</key><integer>300</integer><key>HasWheelButton</key><true/>"
        "<key>DevTypeX</key><integer>9</integer>");
    td_device_descriptor expected;
    expected.product_id = "ABCDEFGHI"; // at most nine characters
    expected.vendor_id = "Caf\x8E";    // the system encoding
    expected.interface_number = 2;
    expected.dev_type = 3;
    expected.dev_kind = 4;
    expected.unique_id = 0xFFFFFFFFu;
    expected.adb_resolution = 300;
    expected.button_count = 6;
    expected.has_wheel = expected.has_ring = expected.has_pan_wheel = true;
    expected.num_presets = 2;
    expected.first_preset = 1;
    expected.is_wheel_reversed = true;
    expected.accel_table_index = 3;
    expected.special_keys = -5;
    expected.bluetooth_id_source = 2;
    expected.keyboard_id = 300;
    EXPECT_EQ(descriptor, expected);
}

// Each field is given distinct byte values, so a field written at the wrong offset or width shows
// up. The layout is a 10-byte product id at 0, a 10-byte vendor id at 10, and then numeric fields
// up to byte 80.
TEST(DeviceDescriptor, EncodesEveryFieldAtItsOffset) {
    td_device_descriptor descriptor;
    descriptor.product_id = "123456789";
    descriptor.vendor_id = "C0A5";
    descriptor.interface_number = 0x01020304;
    descriptor.dev_type = 0x0506;
    descriptor.dev_kind = 0x0708;
    descriptor.unique_id = 0x8090A0B0u;
    descriptor.adb_resolution = 0x11121314;
    descriptor.button_count = 0x15161718;
    descriptor.has_wheel = true;
    descriptor.has_pan_wheel = true;
    descriptor.num_presets = 0x2122;
    descriptor.first_preset = 0x2324;
    descriptor.move_multiplier = 0x2526;
    descriptor.wireless_battery_id = 0x2728;
    descriptor.is_wheel_reversed = true;
    descriptor.accel_table_index = 0x3132;
    descriptor.special_keys = 0x41424344;
    descriptor.bluetooth_id_source = 0x45464748;
    descriptor.keyboard_id = 0x494A4B4C;
    const driverapi::DeviceDescriptorBytes bytes = descriptor.encode();

    auto field = [&](size_t offset, size_t width) {
        uint64_t value = 0;
        // The value is copied into the low bytes of a zeroed uint64, so the comparison holds only
        // on a little-endian host.
        std::memcpy(&value, bytes.data() + offset, width); // host byte order, little-endian test host
        return value;
    };
    // Nine characters fill the product id, with a NUL in the tenth byte. The shorter vendor id is
    // padded with NULs.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 10), std::string("123456789\0", 10));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 10, 10),
              std::string("C0A5\0\0\0\0\0\0", 10));
    const std::pair<size_t, size_t> offsets[] = {
        {20, 4}, {24, 2}, {26, 2}, {28, 4}, {32, 4}, {36, 4}, {40, 4}, {44, 4}, {48, 4}, {52, 2},
        {54, 2}, {56, 2}, {58, 2}, {60, 4}, {64, 2}, {66, 2}, {68, 4}, {72, 4}, {76, 4}};
    // The three flags that were set read back as 1. The zeros at offsets 44 and 66 are fields this
    // test left at their defaults.
    const uint64_t values[] = {0x01020304, 0x0506, 0x0708,     0x8090A0B0, 0x11121314, 0x15161718, 1,
                               0,          1,      0x2122,     0x2324,     0x2526,     0x2728,     1,
                               0x3132,     0,      0x41424344, 0x45464748, 0x494A4B4C};
    for (size_t i = 0; i < std::size(offsets); ++i)
        EXPECT_EQ(field(offsets[i].first, offsets[i].second), values[i]) << "offset " << offsets[i].first;

    // Decoding the encoded bytes gives back the same descriptor, and a default descriptor
    // round-trips as well.
    EXPECT_EQ(td_device_descriptor::decode(bytes), descriptor);
    const auto defaults = td_device_descriptor().encode();
    EXPECT_EQ(field(24, 2), 0x0506u);
    EXPECT_EQ(td_device_descriptor::decode(defaults), td_device_descriptor());
}

// The sample bundle copied into a private folder beside an application bundle, so tests can add files.
class DeviceBundleTest : public ::testing::Test {
protected:
    // Here the bundle itself, not its parent folder, is the copy target, so tests can add files to
    // its Resources folder or remove them.
    DeviceBundleTest() {
        fs::create_directories(application_);
        fs::copy(test::fixture("device_descriptions/Sample.tddev"), dirt_, fs::copy_options::recursive);
    }

    fs::path resources() const { return dirt_ / "Contents" / "Resources"; }
    cf::Bundle bundle() const { return cf::Bundle::create(dirt_).value(); }

    // Runs enumerate_tddevices and records each device name in the order the callback sees it. The
    // callback returns 42 once the count of names reaches stop_after. With the default of 0 it
    // never matches, because the count is at least 1 after the first push. The enumeration result
    // and the captured stderr are kept in result_ and messages_.
    std::vector<std::string> names(const DeviceFileFilter& filter, int stop_after = 0) {
        std::vector<std::string> seen;
        test::CapturedStderr captured;
        result_ = enumerate_tddevices(bundle(), filter, [&](const std::string& name, const cf::Dictionary&) {
            seen.push_back(name);
            return static_cast<int>(seen.size()) == stop_after ? 42 : 0;
        });
        messages_ = captured.finish();
        return seen;
    }

    // Re-parses the same file to get the parser's own error text, then builds the exact two-line
    // message that enumeration is expected to print for it.
    std::string invalid_message(const std::string& file) {
        const fs::path path = resources() / file;
        const std::string text = test::read_text_file(path);
        auto parsed =
            cf::parse_property_list({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, file);
        EXPECT_FALSE(parsed.ok());
        return "TrackDeck Background: Invalid Device Property List: " + url(path) +
               "\n...Failed with the following error string: " + parsed.error().context() + "\n";
    }

    test::TempDir temp_;
    fs::path application_ = temp_ / "Applications" / "TrackDeck Background.app";
    fs::path dirt_ = temp_ / "Applications" / kDirtBundleName;
    // Stays at -1 until names() has run.
    int result_ = -1;
    std::string messages_;
};

// The agent filter leaves out .backup.plist. Broken.plist is reported but does not stop the
// enumeration, and the result is still 0.
TEST_F(DeviceBundleTest, AgentFilterSkipsHiddenFilesAndBadFilesArePassedOver) {
    EXPECT_EQ(names(agent_file_filter),
              (std::vector<std::string>{"Five", "Nine", "SevenFirst", "TopBit", "SevenSecond"}));
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(messages_, invalid_message("Broken.plist"));

    // Another reader's filter decides for itself: taking every file opens the hidden one too.
    names([](const fs::path&) { return true; });
    // A filter that accepts every file reports the hidden file's parse error before
    // Broken.plist's.
    EXPECT_EQ(messages_, invalid_message(".backup.plist") + invalid_message("Broken.plist"));
}

// A folder and a FIFO named as .plist files are each reported with error -36 and skipped. The five
// devices are still delivered, and Broken.plist's message comes first.
TEST_F(DeviceBundleTest, UnreadableFilesAreReportedWithTheirCode) {
    fs::create_directory(resources() / "Folder.plist");
    ASSERT_EQ(::mkfifo((resources() / "Pipe.plist").c_str(), 0600), 0);

    EXPECT_EQ(names(agent_file_filter).size(), 5u);
    EXPECT_EQ(messages_, invalid_message("Broken.plist") +
                             "TrackDeck Background: Error -36 loading Device Property List: " +
                             url(resources() / "Folder.plist") +
                             "\nTrackDeck Background: Error -36 loading Device Property List: " +
                             url(resources() / "Pipe.plist") + "\n");
}

// The second callback returns 42, which stops the enumeration and becomes its result. No message
// is printed, so Broken.plist had not yet been read.
TEST_F(DeviceBundleTest, CallbackResultEndsTheEnumeration) {
    EXPECT_EQ(names(agent_file_filter, 2), (std::vector<std::string>{"Five", "Nine"}));
    EXPECT_EQ(result_, 42);
    EXPECT_EQ(messages_, ""); // ended before the broken file
}

// Broken.plist is removed so that no message interferes. Each file holds Version plus entries-1
// device dicts. Z255 has 255 entries and is read, giving 254 devices, because Version is not
// passed to the callback. Z256 has 256 entries and is skipped entirely.
TEST_F(DeviceBundleTest, FilesOfMoreThan255EntriesAreNotRead) {
    fs::remove(resources() / "Broken.plist");
    for (int entries : {255, 256}) {
        cf::Value file = cf::Value::dictionary();
        file.as_dictionary()->set("Version", cf::Value::string("2.0.0"));
        for (int i = 1; i < entries; ++i)
            file.as_dictionary()->set("Z" + std::to_string(entries) + "_" + std::to_string(i),
                                      cf::Value::dictionary());
        ASSERT_TRUE(
            cf::write_property_list_file(resources() / ("Z" + std::to_string(entries) + ".plist"), file)
                .ok());
    }
    const std::vector<std::string> seen = names(agent_file_filter);
    ASSERT_EQ(seen.size(), 5u + 254u);
    // Index 5 is the first device after the sample bundle's five.
    EXPECT_EQ(seen[5], "Z255_1");
    EXPECT_EQ(seen.back(), "Z255_254");
}

// device_properties_copy sorts by unique id, largest first and unsigned, and the tied id 7 keeps
// B7a before B7b. encode_table gives one encoded block per descriptor, and the block at index 1
// decodes back to the second descriptor.
TEST_F(DeviceBundleTest, TableIsSortedByUniqueIdLargestFirst) {
    test::CapturedStderr captured;
    auto table = device_properties_copy(bundle(), agent_file_filter);
    captured.finish();
    ASSERT_TRUE(table.ok());
    std::vector<std::pair<uint32_t, std::string>> order;
    for (const td_device_descriptor& descriptor : *table)
        order.emplace_back(descriptor.unique_id, descriptor.product_id);
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, std::string>>{
                         {0x80000005u, "B80"}, {9, "A9"}, {7, "B7a"}, {7, "B7b"}, {5, "A5"}}));

    const auto encoded = encode_table(*table);
    ASSERT_EQ(encoded.size(), 5u);
    EXPECT_EQ(td_device_descriptor::decode(encoded[1]), (*table)[1]);
}

// get_lobat_info_from_DIRT matches only a top-level UniqueID. On a match it returns 0 and fills in
// the name and the rechargeable flag; otherwise it returns -1. For id 7 the first matching device
// wins. Id 5 is missed because its UniqueID is nested, and 4321 is missed because its file has
// another version.
TEST_F(DeviceBundleTest, BatteryLookupReadsOnlyTheTopLevel) {
    struct Case {
        uint32_t unique_id;
        int result;
        std::string name;
        int32_t rechargeable;
    };
    const Case cases[] = {
        {9, 0, "Nine", 1},
        {7, 0, "SevenFirst", 0}, // the first of two, without "Info"
        {0x80000005u, 0, "TopBit", 0},
        {5, -1, "", 0},    // its "UniqueID" is nested
        {4321, -1, "", 0}, // in a file of another version
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.unique_id);
        LowBatteryInfo info;
        test::CapturedStderr captured;
        EXPECT_EQ(get_lobat_info_from_DIRT(application_, test.unique_id, info), test.result);
        captured.finish();
        EXPECT_EQ(info.name, test.name);
        EXPECT_EQ(info.rechargeable, test.rechargeable);
    }

    // With the bundle deleted, the lookup returns -1, and creating the bundle reports
    // kDirtBundleMissing.
    fs::remove_all(dirt_);
    LowBatteryInfo info;
    EXPECT_EQ(get_lobat_info_from_DIRT(application_, 9, info), -1);
    EXPECT_EQ(dirt_bundle_create(application_).code(), kDirtBundleMissing);
}

// Every shipped .plist must parse and carry Version 2.0.0. Enumerating with
// device_descriptors_from_plist must return 0 and print nothing.
TEST(ShippedDeviceBundle, EveryFileAndDeviceIsSound) {
    const fs::path shipped = CORVANE_SHIPPED_TDDEVICES;
    auto bundle = cf::Bundle::create(shipped);
    ASSERT_TRUE(bundle.ok());
    auto files = bundle->resources_of_type("plist");
    ASSERT_TRUE(files.ok());
    ASSERT_FALSE(files->empty());
    for (const fs::path& file : *files) {
        SCOPED_TRACE(file.filename().string());
        auto contents = cf::read_property_list_file(file);
        ASSERT_TRUE(contents.ok()) << contents.error().context();
        EXPECT_EQ(contents->as_dictionary()->get("Version"), cf::Value::string("2.0.0"));
    }

    auto english =
        cf::StringsTable::read_file(shipped / "Contents/Resources/English.lproj/InfoPlist.strings");
    auto french = cf::StringsTable::read_file(shipped / "Contents/Resources/French.lproj/InfoPlist.strings");
    ASSERT_TRUE(english.ok() && french.ok());

    std::vector<td_device_descriptor> table;
    std::vector<std::string> names;
    std::vector<cf::Dictionary> devices;
    test::CapturedStderr captured;
    EXPECT_EQ(enumerate_tddevices(*bundle, agent_file_filter,
                                  [&](const std::string& name, const cf::Dictionary& device) {
                                      names.push_back(name);
                                      devices.push_back(device);
                                      return device_descriptors_from_plist(name, device, table);
                                  }),
              0);
    EXPECT_EQ(captured.finish(), "");

    int wheel_mice = 0, ring_trackballs = 0, wireless = 0;
    std::vector<uint32_t> ids;
    // Each descriptor is paired by position with the name and dictionary the callback saw, and
    // every name must have English and French strings.
    for (size_t i = 0; i < table.size(); ++i) {
        const td_device_descriptor& d = table[i];
        SCOPED_TRACE(names[i]);
        EXPECT_NE(english->find(names[i]), nullptr);
        EXPECT_NE(french->find(names[i]), nullptr);
        EXPECT_NE(d.unique_id, 0u);
        EXPECT_TRUE(d.dev_type == 1 || d.dev_type == 2); // USB or ADB
        EXPECT_TRUE(d.dev_kind == 1 || d.dev_kind == 2); // mouse or trackball
        // USB devices (type 1) need vendor C0A5 and a product id. ADB devices (type 2) need a
        // resolution above 0 instead.
        EXPECT_TRUE(d.dev_type == 2 || (d.vendor_id == "C0A5" && !d.product_id.empty()));
        EXPECT_TRUE(d.dev_type == 1 || d.adb_resolution > 0);
        EXPECT_GE(d.button_count, 2);
        EXPECT_LE(d.button_count, 8);
        EXPECT_GT(d.move_multiplier, 0);
        EXPECT_GE(d.accel_table_index, 0);
        EXPECT_LE(d.accel_table_index, 4);
        // Together the presets must fit within 7 slots.
        EXPECT_LE(d.first_preset + d.num_presets, 7);
        EXPECT_FALSE(d.has_wheel && d.has_ring);
        // These counts require at least one wired three-button wheel mouse, one four-button ring
        // trackball and one wireless device.
        wheel_mice += d.dev_kind == 1 && d.button_count == 3 && d.has_wheel && d.wireless_battery_id == 0;
        ring_trackballs += d.dev_kind == 2 && d.button_count == 4 && d.has_ring;
        // Each wireless device needs a battery id above 1, the default given to wireless devices
        // that have no battery id. find_device_recharge must find it and mark it rechargeable.
        if (d.wireless_battery_id != 0) {
            ++wireless;
            LowBatteryInfo info;
            EXPECT_EQ(find_device_recharge(names[i], devices[i], d.unique_id, info), 1);
            EXPECT_EQ(info.rechargeable, 1);
            EXPECT_GT(d.wireless_battery_id, 1);
        }
        ids.push_back(d.unique_id);
    }
    EXPECT_GE(wheel_mice, 1);
    EXPECT_GE(ring_trackballs, 1);
    EXPECT_GE(wireless, 1);
    // Once the ids are sorted, any duplicate sits next to its twin, so adjacent_find finds it.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "unique IDs must be unique";
}

} // namespace
} // namespace corvane::device_descriptions
