/*
 * Works on a byte copy of the driver's low-battery table. Each event handler reads the table
 * through the global-data request and walks the entries its clamped count admits. It acts on
 * entries whose flag bit is set, clears that bit in the copy, and writes the whole table back once
 * after the loop. Loading fills each flagged entry's time from the preferences, trying the
 * any-user store first. Alerting stores the entry's time, then shows an alert built from the
 * device description and the bundle's string list.
 */
#include "mouse_agent/battery/low_battery.h"

#include "cvg/localized_format.h"
#include "device_descriptions/device_descriptions.h"
#include "driverapi/requests.h"
#include "login_items/any_user_files.h"
#include "login_items/localized_strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvane::mouse_agent {
namespace {

// Table layout: an int16 count at byte 0, then 12-byte entries from byte 4, each holding a uint16
// device ID at +0, an int32 time at +4 and uint16 flags at +8; the last of 7 entries starts at 4 +
// 6 × 12 = 76 and ends at 88, the table's size.
constexpr std::size_t kEntriesOffset = 4;
constexpr std::size_t kEntryBytes = 12;
constexpr std::size_t kTimeOffset = 4;
constexpr std::size_t kFlagsOffset = 8;
constexpr int kAlertTextsList = 128;

// Copies through memcpy, so a field at any offset is read in host byte order without an unaligned
// access; callers keep offset + sizeof(T) within the 88 bytes.
template <typename T>
T get(const std::array<uint8_t, kLowBatteryTableBytes>& table, std::size_t offset) {
    T value{};
    std::memcpy(&value, table.data() + offset, sizeof value);
    return value;
}

template <typename T>
void put(std::array<uint8_t, kLowBatteryTableBytes>& table, std::size_t offset, T value) {
    std::memcpy(table.data() + offset, &value, sizeof value);
}

// The count the loops may trust: a stored -2 gives 0 and a stored 9 gives 7, so no entry reaches
// past byte 88.
std::size_t valid_entries(const std::array<uint8_t, kLowBatteryTableBytes>& table) {
    return static_cast<std::size_t>(std::clamp<int16_t>(get<int16_t>(table, 0), 0, kMaxLowBatteryEntries));
}

// Only a number that fits an int32 counts; anything else reads as absent, and the caller moves on
// to the next store.
std::optional<int32_t> stored_time(const cf::Value& value) {
    const auto number = value.number_as<int32_t>();
    if (!number)
        return std::nullopt;
    return number->value;
}

} // namespace

// Device 42 gives "LoBat AlertTime For ID 42".
std::string low_battery_key(uint16_t device_id) {
    return "LoBat AlertTime For ID " + std::to_string(device_id);
}

AgentLowBattery::AgentLowBattery(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                                 cf::PreferenceLocations locations, const cf::Bundle* main_bundle,
                                 AlertPresenter& alerts)
    : channel_(channel), preferences_(preferences), locations_(std::move(locations)), bundle_(main_bundle),
      alerts_(alerts) {}

// A result of 0 or less counts as failure, and the callers then return without writing anything
// back.
std::optional<AgentLowBattery::Table> AgentLowBattery::read_table() {
    Table table{};
    if (driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalLowBatteryTable,
                                      driverapi::ItemDirection::Read, table) <= 0)
        return std::nullopt;
    return table;
}

// The write's result is ignored.
void AgentLowBattery::write_table(Table& table) {
    (void)driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalLowBatteryTable,
                                        driverapi::ItemDirection::Write, table);
}

// No reason means the file passed the check. A reason is printed only the first time, guarded by
// distrust_said_, but every distrusted call still returns false.
bool AgentLowBattery::any_user_file_trusted() {
    const auto reason = login_items::untrusted_any_user_file(
        preferences_.file_for(kLowBatteryDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost));
    if (!reason)
        return true;
    if (!distrust_said_) {
        std::fprintf(stderr, "TrackDeck Background: the low-battery times of all users are ignored: %s\n",
                     reason->c_str());
        std::fflush(stderr);
        distrust_said_ = true;
    }
    return false;
}

void AgentLowBattery::load_low_battery_times() {
    auto table = read_table();
    if (!table)
        return;
    // Both stores are reloaded before the loop so that times written since the last load are seen;
    // the any-user store is reloaded only when its file is believed.
    const bool any_user = any_user_file_trusted();
    if (any_user)
        (void)preferences_.reload(kLowBatteryDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost);
    (void)preferences_.reload(kLowBatteryDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    const std::size_t count = valid_entries(*table);
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t entry = kEntriesOffset + index * kEntryBytes;
        const auto flags = get<uint16_t>(*table, entry + kFlagsOffset);
        if ((flags & kLowBatteryLoadTime) == 0)
            continue;
        const std::string key = low_battery_key(get<uint16_t>(*table, entry));
        std::optional<int32_t> time;
        if (any_user)
            time = stored_time(preferences_.copy_value(key, kLowBatteryDomain, cf::UserScope::AnyUser,
                                                       cf::HostScope::CurrentHost));
        if (!time)
            time = stored_time(preferences_.copy_value(key, kLowBatteryDomain, cf::UserScope::CurrentUser,
                                                       cf::HostScope::AnyHost));
        // A device with no stored time gets 0. Clearing only the load bit keeps a pending alert
        // bit: flags 0x000C become 0x0008.
        put<int32_t>(*table, entry + kTimeOffset, time.value_or(0));
        put<uint16_t>(*table, entry + kFlagsOffset, static_cast<uint16_t>(flags & ~kLowBatteryLoadTime));
    }
    // Written back once, after every flagged entry has been filled.
    write_table(*table);
}

void AgentLowBattery::store_time(const std::string& key, int32_t time) {
    // A distrusted file or a failed any-user synchronize falls through, and the time is then
    // written for the current user instead.
    if (any_user_file_trusted()) {
        // A refused write must leave nothing staged that a later read would take for stored.
        cf::Preferences any_user(locations_);
        any_user.set_value(key, cf::Value::integer(time), kLowBatteryDomain, cf::UserScope::AnyUser,
                           cf::HostScope::CurrentHost);
        if (any_user.synchronize(kLowBatteryDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost))
            return;
    }
    preferences_.set_value(key, cf::Value::integer(time), kLowBatteryDomain, cf::UserScope::CurrentUser,
                           cf::HostScope::AnyHost);
    (void)preferences_.synchronize(kLowBatteryDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
}

void AgentLowBattery::issue_low_battery_alert() {
    auto table = read_table();
    if (!table)
        return;
    const std::size_t count = valid_entries(*table);
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t entry = kEntriesOffset + index * kEntryBytes;
        const auto flags = get<uint16_t>(*table, entry + kFlagsOffset);
        if ((flags & kLowBatteryAlert) == 0)
            continue;
        const auto device_id = get<uint16_t>(*table, entry);
        // The time is stored before the alert appears, so it is recorded however long the alert
        // stays up.
        store_time(low_battery_key(device_id), get<int32_t>(*table, entry + kTimeOffset));
        // Only the alert bit is cleared: flags 0x000C become 0x0004. The show result is ignored,
        // so a device without texts still counts as handled.
        put<uint16_t>(*table, entry + kFlagsOffset, static_cast<uint16_t>(flags & ~kLowBatteryAlert));
        (void)show_lo_bat_alert(device_id);
    }
    // Because each alert blocks, this single write comes only after every alert of the pass has
    // been dismissed.
    write_table(*table);
}

// Returns -1 for a null bundle, a device no description names, or a missing text.
int AgentLowBattery::show_lo_bat_alert(uint16_t device_id) {
    if (bundle_ == nullptr)
        return -1;
    device_descriptions::LowBatteryInfo info;
    if (device_descriptions::get_lobat_info_from_DIRT(bundle_->path(), device_id, info) != 0)
        return -1;
    // Item 1 is the title. The message is item 3 when info.rechargeable is nonzero, else item 2;
    // for example, rechargeable 0 shows item 2 as it stands.
    const auto title = login_items::loadStrListResource(*bundle_, kAlertTextsList, 1);
    const auto message =
        login_items::loadStrListResource(*bundle_, kAlertTextsList, info.rechargeable != 0 ? 3 : 2);
    if (!title || !message)
        return -1;
    NoteAlertText alert;
    // The device's name fills the title. The message is formatted only for a rechargeable device,
    // with its value passed as an int64.
    alert.title = cvg::format_localized(*title, {std::string_view(info.name)});
    alert.message =
        info.rechargeable != 0 ? cvg::format_localized(*message, {int64_t{info.rechargeable}}) : *message;
    // Returns after the presenter does, so a result of 0 means the alert was run.
    alerts_.run_note_alert(alert);
    return 0;
}

} // namespace corvane::mouse_agent
