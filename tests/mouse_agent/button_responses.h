// Button responses programmed straight into the mouse driver, as the preference store sends them: one
// response block per button or menu item, sent together with the set-responses request.
#pragma once

#include "driverapi/driver_channel.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::mouse_agent::test {

using Bytes = std::vector<uint8_t>;

// A response of one dataspace action (ACT_LAUNCH_URL, ACT_PASTE_TEXT, ACT_LAUNCH_FILE) with these bytes.
Bytes dataspace_response(uint8_t button, uint8_t menu_index, std::string_view label, int16_t act,
                         std::span<const uint8_t> data);
// The same with the URL or text and its terminating zero, or the alias record.
Bytes url_response(uint8_t button, uint8_t menu_index, std::string_view label, std::string_view url);
Bytes paste_response(uint8_t button, uint8_t menu_index, std::string_view label, std::string_view text);
Bytes file_response(uint8_t button, uint8_t menu_index, std::string_view label,
                    std::span<const uint8_t> alias);
// A response of one action without a dataspace (ACT_HOME_PAGE, ACT_APP_MENU, or nothing for 0).
Bytes simple_response(uint8_t button, uint8_t menu_index, std::string_view label, int16_t act);
// The base block of a pop-up menu of `items` items.
Bytes menu_response(uint8_t button, uint16_t items, std::string_view label);

// Sends the blocks in one set-responses request; the driver's result (the number of blocks stored).
int program_responses(driverapi::DriverChannel& channel, const std::vector<Bytes>& blocks);

} // namespace corvane::mouse_agent::test
