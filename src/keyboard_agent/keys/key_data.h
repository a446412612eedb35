// The six programmable keys, their preferences in "com.corvane.keyboard.prefpane" (current user, any
// host), the scroll speed and direction, and the F-Lock state at start-up; and what each key's type sends
// to the driver.
//
// Only the data of a key's current type is kept. A preference value of the wrong type is ignored. A key ID
// outside 0 to 5 reads as an empty key of type -1 and changes nothing.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::keyboard_agent {

using driverapi::keyboard::kProgrammableKeys;

[[nodiscard]] bool valid_key_id(int key_id);

void init_key_data(KbdState& state);
void read_preferences(KbdState& state, int key_id);
void update_preferences(KbdState& state, int key_id);

int32_t get_key_type(const KbdState& state, int key_id);
void set_key_type(KbdState& state, int key_id, int32_t type);
std::size_t get_key_URL_size(const KbdState& state, int key_id);
// The URL with its NUL.
std::vector<uint8_t> get_key_URL_data(const KbdState& state, int key_id);
void set_key_URL_data(KbdState& state, int key_id, std::string_view url);
std::size_t get_key_file_size(const KbdState& state, int key_id);
std::vector<uint8_t> get_key_file_data(const KbdState& state, int key_id);
void set_key_file_data(KbdState& state, int key_id, std::span<const uint8_t> alias);
// Type 0; a string that is not ASCII leaves no URL.
void set_key_URL_from_cfstr(KbdState& state, int key_id, std::string_view text);
void set_key_default_URL(KbdState& state, int key_id, std::string_view localized_key);

// The behaviour value a key's type sends to the driver.
uint32_t key_behaviour(const KbdState& state, int key_id);
void kbd_store_driver_key(KbdState& state, const iokit::Service& service, int key_id);
// To every listed keyboard while the session is active.
void kbd_update_driver_key(KbdState& state, int key_id);
// The six behaviours, then scroll speed, scroll direction and the current F-Lock state.
void kbd_set_keyboard_settings(KbdState& state, const iokit::Service& service);
void set_all_keyboard_settings(KbdState& state);

int32_t get_scroll_speed(const KbdState& state);
void set_scroll_speed(KbdState& state, int32_t speed);
void swap_scroll_direction(KbdState& state);
bool get_flock_state_at_start(const KbdState& state);
void set_flock_state_at_start(KbdState& state, bool on);

} // namespace corvane::keyboard_agent
