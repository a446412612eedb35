// The preset buttons' menus in the driver: the repair pass after a legacy file was read, and the insertion
// of a web page as the first item of a preset button's menu.
//
// A button's own response counts as a menu only when it is exactly one ACT_MENU action whose `mods` word is
// 1 (the form older releases and the defaults store); its `ch12` is the number of items. Items are read and
// written under modifiers 0.
//
// The repair pass never fails: what it cannot mend it resets to the default menu (driver_buttons.h) or
// removes, and says so in the diagnostic log, each line beginning "fixup_menu_item_preset_buttons() -
// Button <n>". Nothing calls back; single-threaded.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "driverapi/driver_channel.h"
#include "prefstore/driver_buttons.h"

#include <cstdint>
#include <string_view>

namespace corvane::prefstore {

// A menu of web pages holds at most this many items; a longer name is cut to 28 characters and "...".
inline constexpr int kMaxEasyLaunchItems = 5;
inline constexpr std::size_t kEasyLaunchNameCut = 28;

// `flag` is the legacy read's (1 for a version "200" file).
void fixup_menu_item_preset_buttons(driverapi::DriverChannel& channel, const PresetMenuTexts& texts,
                                    agent_services::DiagLog& diagnostics, int flag);

enum class EasyLaunchAction { LaunchURL, HomePage };

// Makes `url` (system encoding, without its terminating zero) item 1 of the button's menu, named `name`
// (system encoding). The URL's global dataspace is taken first: when none is free, or the driver refuses
// the URL, the menu is left exactly as it was and the result is 0. 1 when the page was inserted.
int insert_easy_launch(driverapi::DriverChannel& channel, uint8_t mods, uint8_t button_id,
                       std::string_view url, std::string_view name,
                       EasyLaunchAction action = EasyLaunchAction::LaunchURL);

} // namespace corvane::prefstore
