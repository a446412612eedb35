/*
 * Checks keyboard batteries on a timer and shows at most one low-battery note per keyboard ID
 * within the alert gap. The timer calls `kbd_check_all_batteries`, which asks each listed keyboard
 * through `kbd_get_keyboard_info`. A low reading leads to `kbd_report_low_battery`, which shows
 * the alert and then stores its time through `kbd_save_battery_time`. `kbd_can_check_battery`
 * reads that stored time back to decide whether a keyboard may be checked again. The keyboard's
 * name comes from the device bundle, and `format_alert_title` puts it into the localized title.
 */
#include "keyboard_agent/battery/kbd_battery.h"

#include "device_descriptions/device_descriptions.h"
#include "keyboard_agent/devices/kbd_devices.h"
#include "platform/base/packed.h"

namespace corvane::keyboard_agent {
namespace {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;
using cf::HostScope;
using cf::UserScope;

std::string record_key(uint32_t keyboard_id) {
    // For example, ID 3 gives "Kbd_Battery_3".
    return "Kbd_Battery_" + std::to_string(static_cast<long>(keyboard_id));
}

} // namespace

int32_t kbd_install_battery_timer(KbdState& state) {
    auto timer = state.loop.add_timer(kBatteryFirstCheck, kBatteryInterval,
                                      [&state] { kbd_check_all_batteries(state); });
    // On failure the timer's code is returned and `battery_timer` is left unchanged.
    if (!timer)
        return timer.code();
    state.battery_timer = std::move(*timer);
    return 0;
}

void kbd_check_all_batteries(KbdState& state) {
    // Copied first: an alert runs the loop, during which the list may change.
    std::vector<std::pair<iokit::Service, std::pair<ServiceKind, uint32_t>>> keyboards;
    for (const DeviceEntry& entry : state.kbd_device_list)
        keyboards.push_back({entry.service, {entry.kind, entry.info.keyboardID}});
    for (const auto& [service, what] : keyboards)
        kbd_check_battery(state, service, what.first, what.second);
}

void kbd_check_battery(KbdState& state, const iokit::Service& service, ServiceKind, uint32_t keyboard_id) {
    if (!kbd_can_check_battery(state, keyboard_id))
        return;
    uint32_t has_battery = 0;
    // A failed query and an answer of "no battery" both end the check without an alert.
    if (!kbd_get_keyboard_info(state, service, dkbd::kSelectorHasBattery, has_battery) || has_battery == 0)
        return;
    uint32_t battery_state = 0;
    if (!kbd_get_keyboard_info(state, service, dkbd::kSelectorBatteryState, battery_state))
        return;
    // Only a state of exactly 0 counts as low.
    if (battery_state == 0)
        kbd_report_low_battery(state, keyboard_id);
}

bool kbd_can_check_battery(KbdState& state, uint32_t keyboard_id) {
    const auto now = state.log.now();
    // Without the current time, the check is refused, so nothing is reported.
    if (!now)
        return false;
    const std::string key = record_key(keyboard_id);
    (void)state.preferences.reload(kKeyboardDomain, UserScope::AnyUser, HostScope::CurrentHost);
    cf::Value record =
        state.preferences.copy_value(key, kKeyboardDomain, UserScope::AnyUser, HostScope::CurrentHost);
    // The read order matches the write order in `kbd_save_battery_time`: any user on this host
    // first, then the current user on any host.
    if (record.is_null())
        record =
            state.preferences.copy_value(key, kKeyboardDomain, UserScope::CurrentUser, HostScope::AnyHost);
    if (record.is_null())
        return true;
    const auto* bytes = record.as_data();
    // With no record, or one shorter than 8 bytes, the check is allowed; only the first 4 bytes
    // (the seconds) are used.
    if (bytes == nullptr || bytes->size() < 8)
        return true;
    base::ByteReader reader(*bytes);
    const int64_t seconds = reader.get_u32();
    // For example, with a stored 1000: at now = 87400 the test 87400 < 87400 fails, and at 87401
    // it passes, so more than a full gap must have passed.
    return seconds + kBatteryAlertGapSeconds < static_cast<int64_t>(now->tv_sec);
}

void kbd_save_battery_time(KbdState& state, uint32_t keyboard_id) {
    const auto now = state.log.now();
    if (!now)
        return;
    base::ByteWriter writer;
    // Packs the seconds and then the microseconds, 4 bytes each, into the 8-byte record read
    // above; the seconds are truncated to 32 bits.
    writer.put_u32(static_cast<uint32_t>(now->tv_sec)).put_u32(static_cast<uint32_t>(now->tv_nsec / 1000));
    const cf::Value record = cf::Value::data(std::move(writer).take());
    const std::string key = record_key(keyboard_id);
    state.preferences.set_value(key, record, kKeyboardDomain, UserScope::AnyUser, HostScope::CurrentHost);
    if (state.preferences.synchronize(kKeyboardDomain, UserScope::AnyUser, HostScope::CurrentHost))
        return;
    // Not ours to write (only root writes for every user): the change is dropped there and kept for this
    // user instead.
    (void)state.preferences.reload(kKeyboardDomain, UserScope::AnyUser, HostScope::CurrentHost);
    state.preferences.set_value(key, cf::Value(), kKeyboardDomain, UserScope::AnyUser,
                                HostScope::CurrentHost);
    state.preferences.set_value(key, record, kKeyboardDomain, UserScope::CurrentUser, HostScope::AnyHost);
    // Only a failure of this second write is logged.
    if (!state.preferences.synchronize(kKeyboardDomain, UserScope::CurrentUser, HostScope::AnyHost))
        state.log.KbdError("Unable to save the time of the low-battery alert\n");
}

void kbd_report_low_battery(KbdState& state, uint32_t keyboard_id) {
    const auto title = state.localized("keyLowBatteryAlertTitle");
    const auto info = state.localized("keyLowBatteryAlertInfo");
    std::string name;
    // The time is saved only after an alert is shown, so a missing string or name leaves no
    // record, and the keyboard is checked again on the next tick.
    if (!title || !info || get_keyboard_name_from_DIRT(state, keyboard_id, name) != 0)
        return;
    // With no alert port, nothing is shown and no time is saved.
    if (state.alerts == nullptr)
        return;
    state.alerts->show_note_alert(format_alert_title(*title, name), *info);
    kbd_save_battery_time(state, keyboard_id);
}

int get_keyboard_name_from_DIRT(const KbdState& state, uint32_t keyboard_id, std::string& name) {
    auto bundle = cf::Bundle::create(state.support_folder / kKeyboardBundleName);
    if (!bundle)
        return -1;
    std::string found;
    // The callback returns 1 for the device whose KeyboardID matches and 0 otherwise; only an
    // overall result of 1 counts as found.
    const int result = device_descriptions::enumerate_tddevices(
        *bundle, device_descriptions::agent_file_filter,
        [&](const std::string& device_name, const cf::Dictionary& device) {
            const auto id = device.get("KeyboardID").number_as<int64_t>();
            // A device with no numeric KeyboardID is skipped.
            if (!id || id->value != static_cast<int64_t>(keyboard_id))
                return 0;
            found = device_name;
            return 1;
        });
    if (result != 1)
        return -1;
    name = found;
    return 0;
}

std::string format_alert_title(std::string_view format, std::string_view name) {
    std::string text;
    bool used = false;
    // For example, the format "%s %% %@" with the name "K" gives "K % %@": only the first
    // placeholder takes the name.
    for (std::size_t index = 0; index < format.size(); ++index) {
        const char c = format[index];
        // A lone '%' at the end of the format is copied unchanged.
        if (c == '%' && index + 1 < format.size()) {
            const char next = format[index + 1];
            if (next == '%') {
                text += '%';
                ++index;
                continue;
            }
            if ((next == '@' || next == 's') && !used) {
                text += name;
                used = true;
                ++index;
                continue;
            }
        }
        text += c;
    }
    return text;
}

} // namespace corvane::keyboard_agent
