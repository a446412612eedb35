// The driver-side button work around every load of the preferences: the clean button settings applied
// first, and the default pop-up menus of the six preset buttons.
//
// The menus' texts come from the agent's localized string table ("Strings", list 128: item 4 names the
// home-page item, item 5 names the web-page item, item 6 is its address). A missing name leaves its item
// unnamed; a missing address leaves the web-page item out, with a message on standard error. Requests go
// through the channel; a request the driver refuses leaves that button as the driver had it. Nothing calls
// back; single-threaded.
#pragma once

#include "driverapi/driver_channel.h"
#include "platform/cf/bundle.h"

#include <cstdint>
#include <string>

namespace corvane::prefstore {

struct PresetMenuTexts {
    std::string home_page_name; // empty: missing
    std::string web_page_name;
    std::string web_page_url;

    // From the bundle's "Strings" table; a key that is missing or maps to itself gives an empty text.
    // Without a bundle every text is missing.
    static PresetMenuTexts from_bundle(const cf::Bundle* bundle);
};

// Buttons 0 and 2 click, 1 and 3 right-click, the others do nothing (the preset buttons flagged as
// such); then every dataspace is freed and each preset button gets its default menu.
void cleanup_driver_buttons(driverapi::DriverChannel& channel, const PresetMenuTexts& texts);

// The default menu of a preset button (18 to 23): the menu itself and its first item.
void setup_default_preset_menu(driverapi::DriverChannel& channel, uint8_t button,
                               const PresetMenuTexts& texts);

// Only the first item of that menu: the home page for button 18, the web page for the others (its
// address in a new global dataspace).
void setup_default_preset(driverapi::DriverChannel& channel, uint8_t button, const PresetMenuTexts& texts);

} // namespace corvane::prefstore
