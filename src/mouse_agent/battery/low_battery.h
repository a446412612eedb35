// The low-battery alerts. The driver keeps a table of wireless devices (global item 91: a count and up
// to 7 entries of device ID, time of the last alert and flags) and raises two events on it: "load the
// stored times" (10) and "store the time and alert" (11). The agent keeps each device's time in the
// domain "com.corvane.trackdeck.prefpane" under "LoBat AlertTime For ID <id>", for every user of the
// computer (any user, current host) when it may write there, else for the current user (any host).
//
// The table is read once per event and written back once, only after a successful read; entries past
// the count (a negative count is 0, more than 7 is 7) are never touched. Any-user times are believed
// only from a file root owns and others cannot write (login_items/any_user_files.h); otherwise they read
// as absent, are never written, and one line on standard error says why.
//
// Alert texts: string list 128 of the agent's "Strings" table, items 1 (the title, taking the device's
// name), 2 (the message for a device that is not rechargeable) and 3 (taking the device's "Rechargeable"
// value), filled by the resource formatter (cvg/localized_format.h), never by printf. A device that no
// description names, or a missing text, shows no alert; its time is stored all the same.
//
// `issue_low_battery_alert` blocks while an alert is up (alert_presenter.h). The channel, preferences,
// bundle and presenter must outlive the object.
#pragma once

#include "driverapi/driver_channel.h"
#include "mouse_agent/alerts/alert_presenter.h"
#include "mouse_agent/features/features.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "protocols/mouse_events.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::mouse_agent {

inline constexpr const char* kLowBatteryDomain = protocols::mouse::kPanePreferencesDomain;
inline constexpr uint16_t kLowBatteryLoadTime = 0x0004;
inline constexpr uint16_t kLowBatteryAlert = 0x0008;
inline constexpr std::size_t kLowBatteryTableBytes = 88;
inline constexpr int16_t kMaxLowBatteryEntries = 7;

std::string low_battery_key(uint16_t device_id);

class AgentLowBattery final : public LowBatteryFeature {
public:
    // `locations`: where this process's preference files lie (the any-user store is tried through its own
    // preferences object, so that a refused write leaves nothing staged behind).
    AgentLowBattery(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                    cf::PreferenceLocations locations, const cf::Bundle* main_bundle, AlertPresenter& alerts);

    // setLowBatPrevAlertTimes (event 10) and handle_lo_bat_alert (event 11).
    void load_low_battery_times() override;
    void issue_low_battery_alert() override;
    // 0, or -1 when no description names the device or a text is missing.
    int show_lo_bat_alert(uint16_t device_id);

private:
    using Table = std::array<uint8_t, kLowBatteryTableBytes>;
    std::optional<Table> read_table();
    void write_table(Table& table);
    // Whether the any-user file may be believed; said once.
    bool any_user_file_trusted();
    void store_time(const std::string& key, int32_t time);

    driverapi::DriverChannel& channel_;
    cf::Preferences& preferences_;
    cf::PreferenceLocations locations_;
    const cf::Bundle* bundle_;
    AlertPresenter& alerts_;
    bool distrust_said_ = false;
};

} // namespace corvane::mouse_agent
