/*
 * Reads the device description bundle and turns it into driver records. enumerate_tddevices walks
 * each filtered plist resource, loads it through read_device_file and load_device_file, and hands
 * every device dictionary to a callback. device_properties_copy pairs it with
 * device_descriptors_from_plist to build a table, sorts it and encodes it for
 * setDeviceDescriptors; get_lobat_info_from_DIRT pairs it with find_device_recharge to look one
 * device up. Device keys reach descriptor fields only through the kKeyFields table, so a key not
 * listed there is ignored. The descriptor codec writes and reads fields in one fixed order, which
 * the packed-size assertion ties to the driver's record size.
 */
#include "device_descriptions/device_descriptions.h"

#include "platform/base/macroman.h"
#include "platform/base/packed.h"
#include "platform/base/posix_error.h"
#include "platform/base/unique_fd.h"
#include "platform/cf/plist_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>

namespace corvane::device_descriptions {

namespace {

using IdField = std::array<char, td_device_descriptor::kIdBytes>;

// The type list is kept by hand in the same order as encode and decode, so adding, removing or
// resizing a field means changing all three; a mismatch with the driver's record size fails the
// build.
CORVANE_ASSERT_BYTES(
    (base::packed_size_v<IdField, IdField, int32_t, int16_t, int16_t, uint32_t, int32_t, int32_t, uint32_t,
                         uint32_t, uint32_t, int16_t, int16_t, int16_t, int16_t, uint32_t, int16_t,
                         std::array<uint8_t, 2>, int32_t, int32_t, int32_t>),
    driverapi::kDeviceDescriptorBytes);

// Nine characters, leaving the tenth byte of each ID field for the terminating NUL.
constexpr size_t kMaxIdCharacters = td_device_descriptor::kIdBytes - 1;
// A top-level dictionary with more entries than this is refused by load_device_file.
constexpr size_t kMaxTopLevelEntries = 255;

// The number a key holds, read with the platform's typed read (truncating); none for another type.
template <typename T>
std::optional<T> number(const cf::Value& value) {
    // A value of another type yields no number, so the read_* helpers leave their field at its
    // current value.
    if (auto read = value.template number_as<T>())
        return read->value;
    return std::nullopt;
}

void read_text(std::string& field, const cf::Value& value) {
    // A missing or non-string value leaves the field as it was.
    const std::string* text = value.as_string();
    if (text == nullptr)
        return;
    // The text is converted to the system encoding and bounded to nine characters; a conversion
    // that still fails keeps the previous text rather than clearing it.
    auto converted =
        base::macroman::from_utf8_bounded(*text, kMaxIdCharacters, base::macroman::Conversion::Lossy);
    if (converted)
        field = std::move(*converted);
}

template <typename T>
void read_number(T& field, const cf::Value& value) {
    if (auto read = number<T>(value))
        field = *read;
}

void read_flag(bool& field, const cf::Value& value) {
    if (auto flag = value.as_bool())
        field = *flag;
}

// One row of the key table: a key and a captureless lambda, which converts to a plain function
// pointer so the table can be constexpr.
struct KeyField {
    std::string_view key;
    void (*read)(td_device_descriptor& descriptor, const cf::Value& value);
};

// Every key the mouse agent reads, with the field it fills.
constexpr KeyField kKeyFields[] = {
    {"ProductID", [](td_device_descriptor& d, const cf::Value& v) { read_text(d.product_id, v); }},
    {"VendorID", [](td_device_descriptor& d, const cf::Value& v) { read_text(d.vendor_id, v); }},
    {"InterfaceNumber",
     [](td_device_descriptor& d, const cf::Value& v) { read_number(d.interface_number, v); }},
    {"DevType", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.dev_type, v); }},
    {"DevKind", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.dev_kind, v); }},
    // Read as a 32-bit number; IDs above 0x7FFFFFFF keep their bit pattern.
    {"UniqueID", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.unique_id, v); }},
    {"ADBResolution", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.adb_resolution, v); }},
    {"ButtonCount", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.button_count, v); }},
    {"HasWheel", [](td_device_descriptor& d, const cf::Value& v) { read_flag(d.has_wheel, v); }},
    {"HasRing", [](td_device_descriptor& d, const cf::Value& v) { read_flag(d.has_ring, v); }},
    {"HasPanWheel", [](td_device_descriptor& d, const cf::Value& v) { read_flag(d.has_pan_wheel, v); }},
    {"NumPresets", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.num_presets, v); }},
    {"FirstPreset", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.first_preset, v); }},
    {"MoveMultiplier",
     [](td_device_descriptor& d, const cf::Value& v) {
         // A value read as 0 is replaced by the default 10; a mistyped value never reaches the
         // check because read_number leaves the field untouched.
         read_number(d.move_multiplier, v);
         if (d.move_multiplier == 0)
             d.move_multiplier = 10;
     }},
    {"IsWireless",
     [](td_device_descriptor& d, const cf::Value& v) {
         // A true IsWireless marks the battery as unknown (1) only while no battery ID is set;
         // false, a non-boolean value or an ID already read changes nothing.
         if (v.as_bool().value_or(false) && d.wireless_battery_id == 0)
             d.wireless_battery_id = 1;
     }},
    // Only "wireless, battery not yet known" may be refined; a battery ID once read stays.
    {"WirelessBatteryID",
     [](td_device_descriptor& d, const cf::Value& v) {
         // Key order matters: IsWireless then WirelessBatteryID 3 goes 0, 1, 3; a later
         // WirelessBatteryID 5 is then ignored because 3 is neither 0 nor 1.
         if (d.wireless_battery_id == 0 || d.wireless_battery_id == 1)
             read_number(d.wireless_battery_id, v);
     }},
    {"IsWheelReversed",
     [](td_device_descriptor& d, const cf::Value& v) { read_flag(d.is_wheel_reversed, v); }},
    {"AccelerationTableIndex",
     [](td_device_descriptor& d, const cf::Value& v) { read_number(d.accel_table_index, v); }},
    {"SpecialKeys", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.special_keys, v); }},
    {"BluetoothIDSource",
     [](td_device_descriptor& d, const cf::Value& v) { read_number(d.bluetooth_id_source, v); }},
    {"KeyboardID", [](td_device_descriptor& d, const cf::Value& v) { read_number(d.keyboard_id, v); }},
};

// The file's URL as the messages show it: file:// and the path, with bytes outside the unreserved set
// (and "/") percent-encoded.
std::string file_url(const std::filesystem::path& file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    std::error_code error;
    // A path that cannot be made absolute is shown as given instead of losing the message.
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error)
        absolute = file;
    // Each byte is encoded on its own as two uppercase hex digits: a space (0x20) becomes %20, and
    // a two-byte UTF-8 character becomes two %XX groups.
    for (unsigned char byte : absolute.string()) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            url += static_cast<char>(byte);
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 0x0F];
        }
    }
    return url;
}

// Reads a device file: regular files only (a FIFO among the resources must not stall the agent), and no
// more than one byte past what the parser accepts, so an oversized file is refused as such.
base::Result<std::vector<uint8_t>> read_device_file(const std::filesystem::path& file, size_t limit) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; O_CLOEXEC keeps the
    // descriptor out of child processes.
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return base::Error(base::code_for_errno(errno), file.string());
    struct stat status {};
    // The type is checked on the open descriptor, so the file inspected is the very file that is
    // read.
    if (::fstat(fd.get(), &status) != 0)
        return base::Error(base::code_for_errno(errno), file.string());
    // Directories report EISDIR; every other non-regular type reports EINVAL.
    if (!S_ISREG(status.st_mode))
        return base::Error(base::code_for_errno(S_ISDIR(status.st_mode) ? EISDIR : EINVAL), file.string());

    std::vector<uint8_t> bytes;
    uint8_t chunk[8192];
    // Reading stops once more than `limit` bytes are held, so an oversized file comes back longer
    // than the limit, for the parser to refuse, without being read to its end.
    while (bytes.size() <= limit) {
        const ssize_t count = ::read(fd.get(), chunk, sizeof chunk);
        // An interrupted read is retried; any other failure discards what was read and reports the
        // errno.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return base::Error(base::code_for_errno(errno), file.string());
        }
        if (count == 0)
            break;
        // Only the bytes actually returned are appended, so short reads are handled.
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

// The device file's top-level dictionary when the file is usable; reports unreadable and invalid files.
std::optional<cf::Value> load_device_file(const std::filesystem::path& file) {
    // Default limits; the same max_bytes bounds both the read and the parse.
    const cf::PlistLimits limits;
    auto bytes = read_device_file(file, limits.max_bytes);
    if (!bytes) {
        // The printed number is the Result's code, which for open, stat and read failures comes
        // from code_for_errno.
        std::fprintf(stderr, "TrackDeck Background: Error %ld loading Device Property List: %s\n",
                     static_cast<long>(bytes.code()), file_url(file).c_str());
        return std::nullopt;
    }
    auto contents = cf::parse_property_list(*bytes, file.filename().string(), limits);
    if (!contents) {
        std::fprintf(stderr, "TrackDeck Background: Invalid Device Property List: %s\n",
                     file_url(file).c_str());
        // The parser's context text adds a second line only when it is non-empty.
        if (!contents.error().context().empty())
            std::fprintf(stderr, "...Failed with the following error string: %s\n",
                         contents.error().context().c_str());
        return std::nullopt;
    }
    const cf::Dictionary* top = contents->as_dictionary();
    // These refusals print nothing: a top level that is not a dictionary, is empty, or has more
    // than 255 entries.
    if (top == nullptr || top->empty() || top->size() > kMaxTopLevelEntries)
        return std::nullopt;
    const cf::Value* version = top->find("Version");
    // A Version that is not a string, a number for instance, counts as another version.
    if (version == nullptr || version->as_string() == nullptr || *version->as_string() != kDeviceFileVersion)
        return std::nullopt;
    return std::move(*contents);
}

} // namespace

driverapi::DeviceDescriptorBytes td_device_descriptor::encode() const {
    // The writer is sized to the record; the put calls must follow decode's order and the size
    // assertion's type list, including the two zero bytes after accel_table_index.
    base::ByteWriter writer(driverapi::kDeviceDescriptorBytes);
    // The fields hold system-encoding bytes; the NUL always fits.
    writer.put_padded(std::string_view(product_id).substr(0, kMaxIdCharacters), kIdBytes)
        .put_padded(std::string_view(vendor_id).substr(0, kMaxIdCharacters), kIdBytes)
        .put_i32(interface_number)
        .put_i16(dev_type)
        .put_i16(dev_kind)
        .put_u32(unique_id)
        .put_i32(adb_resolution)
        .put_i32(button_count)
        .put_u32(has_wheel ? 1 : 0)
        .put_u32(has_ring ? 1 : 0)
        .put_u32(has_pan_wheel ? 1 : 0)
        .put_i16(num_presets)
        .put_i16(first_preset)
        .put_i16(move_multiplier)
        .put_i16(wireless_battery_id)
        .put_u32(is_wheel_reversed ? 1 : 0)
        .put_i16(accel_table_index)
        .put_zeros(2)
        .put_i32(special_keys)
        .put_i32(bluetooth_id_source)
        .put_i32(keyboard_id);
    // The writer's output is copied into the fixed-size array, whose length the size assertion
    // keeps equal to the bytes written.
    driverapi::DeviceDescriptorBytes bytes{};
    std::copy(writer.bytes().begin(), writer.bytes().end(), bytes.begin());
    return bytes;
}

td_device_descriptor
td_device_descriptor::decode(std::span<const uint8_t, driverapi::kDeviceDescriptorBytes> bytes) {
    base::ByteReader reader(bytes);
    td_device_descriptor descriptor;
    descriptor.product_id = reader.get_padded(kIdBytes);
    descriptor.vendor_id = reader.get_padded(kIdBytes);
    descriptor.interface_number = reader.get_i32();
    descriptor.dev_type = reader.get_i16();
    descriptor.dev_kind = reader.get_i16();
    descriptor.unique_id = reader.get_u32();
    descriptor.adb_resolution = reader.get_i32();
    descriptor.button_count = reader.get_i32();
    descriptor.has_wheel = reader.get_u32() != 0;
    descriptor.has_ring = reader.get_u32() != 0;
    descriptor.has_pan_wheel = reader.get_u32() != 0;
    descriptor.num_presets = reader.get_i16();
    descriptor.first_preset = reader.get_i16();
    descriptor.move_multiplier = reader.get_i16();
    descriptor.wireless_battery_id = reader.get_i16();
    descriptor.is_wheel_reversed = reader.get_u32() != 0;
    descriptor.accel_table_index = reader.get_i16();
    // The two padding bytes are skipped, so their contents never affect the decoded record.
    reader.skip(2);
    descriptor.special_keys = reader.get_i32();
    descriptor.bluetooth_id_source = reader.get_i32();
    descriptor.keyboard_id = reader.get_i32();
    return descriptor;
}

bool agent_file_filter(const std::filesystem::path& file) {
    // Only the last name component is checked: ".hidden.plist" is refused, but a file inside a
    // dot-named folder still passes.
    return !file.filename().string().starts_with('.');
}

base::Result<cf::Bundle> dirt_bundle_create(const std::filesystem::path& application) {
    // "/Applications/Agent.app/" names the same bundle as "/Applications/Agent.app".
    const std::filesystem::path named = application.has_filename() ? application : application.parent_path();
    // The bundle is a sibling of the application: /Applications/Agent.app gives
    // /Applications/TDDevices.tddev.
    const std::filesystem::path path = named.parent_path() / kDirtBundleName;
    std::error_code error;
    // The error_code overload does not throw; an error and a non-directory both report the bundle
    // as missing.
    if (!std::filesystem::is_directory(path, error))
        return base::Error(kDirtBundleMissing, path.string() + ": no device description bundle");
    // A creation failure keeps the bundle's own context text but is reported under
    // kDirtBundleMissing.
    auto bundle = cf::Bundle::create(path);
    if (!bundle)
        return base::Error(kDirtBundleMissing, bundle.error().context());
    return std::move(*bundle);
}

int enumerate_tddevices(const cf::Bundle& bundle, const DeviceFileFilter& filter,
                        const DeviceCallback& callback) {
    auto files = bundle.resources_of_type("plist");
    // A listing failure returns its code before any callback runs.
    if (!files)
        return files.code();
    for (const std::filesystem::path& file : *files) {
        // An empty filter accepts every file.
        if (filter && !filter(file))
            continue;
        std::optional<cf::Value> contents = load_device_file(file);
        if (!contents)
            continue;
        // load_device_file has already checked that the top level is a dictionary, so the pointer
        // is not null here.
        for (const auto& [name, value] : *contents->as_dictionary()) {
            const cf::Dictionary* device = value.as_dictionary();
            // Neither the Version entry nor a non-dictionary entry is a device.
            if (name == "Version" || device == nullptr)
                continue;
            // A non-zero result leaves both loops at once and is returned unchanged;
            // find_device_recharge returns 1 to stop at the first match.
            if (int result = callback(name, *device); result != 0)
                return result;
        }
    }
    return 0;
}

void convert_plist_to_dev_desc(td_device_descriptor& descriptor, const cf::Dictionary& device) {
    // Nested dictionaries are merged into the same descriptor, depth first: {"Info":
    // {"ButtonCount": 3}} sets button_count to 3, and the key of the nested dictionary itself is
    // never looked up.
    for (const auto& [key, value] : device) {
        if (const cf::Dictionary* nested = value.as_dictionary()) {
            convert_plist_to_dev_desc(descriptor, *nested);
            continue;
        }
        // Linear search of the key table; keys must match exactly, case included.
        for (const KeyField& field : kKeyFields) {
            if (field.key == key) {
                field.read(descriptor, value);
                break;
            }
        }
    }
}

int device_descriptors_from_plist(const std::string& /*name*/, const cf::Dictionary& device,
                                  std::vector<td_device_descriptor>& table) {
    // Starts from the struct's defaults, so any key the device lacks keeps its default value.
    td_device_descriptor descriptor;
    convert_plist_to_dev_desc(descriptor, device);
    // An allocation failure while growing the table becomes kMemFullErr, a non-zero result that
    // ends the enumeration.
    try {
        table.push_back(std::move(descriptor));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr,
                     "TrackDeck Background: Allocation error while expanding device descriptor table\n");
        return base::kMemFullErr;
    }
    return 0;
}

base::Result<std::vector<td_device_descriptor>> device_properties_copy(const cf::Bundle& bundle,
                                                                       const DeviceFileFilter& filter) {
    std::vector<td_device_descriptor> table;
    const int result =
        enumerate_tddevices(bundle, filter, [&](const std::string& name, const cf::Dictionary& device) {
            return device_descriptors_from_plist(name, device, table);
        });
    if (result != 0)
        return base::Error(result < 0 ? result : kDescriptorTableFailed, bundle.path().string());
    // Equal IDs never change places, as in a walk that swaps only a larger ID forward.
    std::stable_sort(table.begin(), table.end(),
                     [](const td_device_descriptor& left, const td_device_descriptor& right) {
                         // Comparing uint32_t values orders IDs as unsigned: 0x80000000 sorts
                         // ahead of 5, the reverse of their signed order.
                         return left.unique_id > right.unique_id;
                     });
    return table;
}

std::vector<driverapi::DeviceDescriptorBytes> encode_table(std::span<const td_device_descriptor> table) {
    std::vector<driverapi::DeviceDescriptorBytes> encoded;
    // One encoded record per descriptor, in table order.
    encoded.reserve(table.size());
    for (const td_device_descriptor& descriptor : table)
        encoded.push_back(descriptor.encode());
    return encoded;
}

int setDeviceDescriptors(driverapi::DriverChannel& channel, const std::filesystem::path& application) {
    auto bundle = dirt_bundle_create(application);
    if (!bundle)
        return kDirtBundleMissing;
    auto table = device_properties_copy(*bundle, agent_file_filter);
    // The detailed Result codes are dropped; only this module's two codes are returned.
    if (!table)
        return kDescriptorTableFailed;
    const std::vector<driverapi::DeviceDescriptorBytes> encoded = encode_table(*table);
    const int result = driverapi::InitializeDriver(channel, encoded);
    // Positive results of the request count as success; only negative ones are passed on.
    return result < 0 ? result : 0;
}

int find_device_recharge(const std::string& name, const cf::Dictionary& device, uint32_t unique_id,
                         LowBatteryInfo& info) {
    const cf::Value* id = device.find("UniqueID");
    // A missing UniqueID, or one that is not a number, never matches, because an empty optional
    // compares unequal to any ID.
    if (id == nullptr || number<uint32_t>(*id) != unique_id)
        return 0;
    info.name = name;
    // Reset before the lookup so that a device without Info or Rechargeable reads 0.
    info.rechargeable = 0;
    if (const cf::Dictionary* details = device.get("Info").as_dictionary()) {
        if (const cf::Value* rechargeable = details->find("Rechargeable"))
            info.rechargeable = number<int32_t>(*rechargeable).value_or(0);
    }
    // Returning 1 stops the enumeration at the first device with this ID, even when later files
    // hold the same ID.
    return 1;
}

int get_lobat_info_from_DIRT(const std::filesystem::path& application, uint32_t unique_id,
                             LowBatteryInfo& info) {
    auto bundle = dirt_bundle_create(application);
    if (!bundle)
        return -1;
    // Results go into a local record, so `info` is left untouched unless a device is found.
    LowBatteryInfo found;
    const int result = enumerate_tddevices(*bundle, agent_file_filter,
                                           [&](const std::string& name, const cf::Dictionary& device) {
                                               return find_device_recharge(name, device, unique_id, found);
                                           });
    // 0 (no device matched) and a negative listing code both come back as -1.
    if (result != 1)
        return -1;
    info = std::move(found);
    return 0;
}

int updateADBID32Firmware(iokit::DriverServices& services) {
    auto master = services.master_port();
    // A failure to reach the registry, or to match the class, returns that Result's code before
    // any device is tried.
    if (!master)
        return master.code();
    auto found = (*master)->matching_services(kADBID32MouseClassName);
    if (!found)
        return found.code();
    int updated = 0;
    for (const iokit::Service& service : *found) {
        // Each matched service is opened with connection type 0; a service that cannot be opened
        // is not counted and does not stop the others.
        auto connection = (*master)->open_service(service, 0);
        if (!connection)
            continue;
        static constexpr std::array<uint8_t, 4> kNoArguments{};
        // Method 0 receives four zero bytes and an output size of 0; only calls that report ok are
        // counted.
        if ((*connection)->call_structure_method(0, kNoArguments, 0).ok())
            ++updated;
    }
    // 0 when no device matched or none accepted the call.
    return updated;
}

} // namespace corvane::device_descriptions
