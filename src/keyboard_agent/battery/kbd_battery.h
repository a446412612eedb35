// Battery checks and keyboard names. A timer (first after 60 s, then every hour) asks every listed
// keyboard whether it has a battery (selector 0x2004) and, when it does, its state (0x2005, 0 = low), and
// warns through the alert port at most once a day per keyboard ID. The time of the last alert is the
// preference "Kbd_Battery_<id>" (8 bytes: seconds and microseconds since 1970, host order) in
// "com.corvane.keyboard.prefpane", for any user on this host or, when that cannot be written, for the
// current user on any host; read in the same order.
//
// The alert names the keyboard as the device bundle "KXDevices.kxdev" (beside the agent's application)
// does; without the name or either alert string no alert is shown and nothing is written.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

#include <string>

namespace corvane::keyboard_agent {

inline constexpr runloop::Duration kBatteryFirstCheck = std::chrono::seconds(60);
inline constexpr runloop::Duration kBatteryInterval = std::chrono::seconds(3600);
inline constexpr int64_t kBatteryAlertGapSeconds = 86400;
inline constexpr char kKeyboardBundleName[] = "KXDevices.kxdev";

int32_t kbd_install_battery_timer(KbdState& state);
void kbd_check_all_batteries(KbdState& state);
void kbd_check_battery(KbdState& state, const iokit::Service& service, ServiceKind kind,
                       uint32_t keyboard_id);
bool kbd_can_check_battery(KbdState& state, uint32_t keyboard_id);
void kbd_save_battery_time(KbdState& state, uint32_t keyboard_id);
void kbd_report_low_battery(KbdState& state, uint32_t keyboard_id);

// 0 and the name, or -1.
int get_keyboard_name_from_DIRT(const KbdState& state, uint32_t keyboard_id, std::string& name);

// The alert title: "%@" or "%s" takes the name, "%%" is a percent sign, anything else stays as it is.
std::string format_alert_title(std::string_view format, std::string_view name);

} // namespace corvane::keyboard_agent
