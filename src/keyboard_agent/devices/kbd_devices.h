// The calls into a keyboard service and the device list.
//
// Every call opens a connection of type 0 on the service through the agent's master port and closes it
// right after; a failure is logged at error level with the service and the code, and the agent carries
// on. The device list is newest first; `get_num_keybd_devices` recounts the version record's keyboard
// count, ID list and type flags from it.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

#include <cstdint>

namespace corvane::keyboard_agent {

// Sends the agent flags; the service's answer replaces them. True on success.
bool kbd_set_keyboard_flags(KbdState& state, const iokit::Service& service);
bool kbd_get_driver_version(KbdState& state, const iokit::Service& service, keyboard_device_info& info);
bool kbd_set_keyboard_info(KbdState& state, const iokit::Service& service, uint32_t selector, uint32_t value);
bool kbd_get_keyboard_info(KbdState& state, const iokit::Service& service, uint32_t selector,
                           uint32_t& value);

// Index 0 is the newest; nullptr beyond the list.
DeviceEntry* get_keybd_device_entry(KbdState& state, int index);
// 1 and the device's information, or 0 leaving `info` untouched.
int get_keybd_device(KbdState& state, int index, keyboard_device_info& info);
int16_t get_num_keybd_devices(KbdState& state);
DeviceEntry* find_device_entry(KbdState& state, uint64_t registry_id);

void dump_keyboard_info(KbdState& state);
void dump_device_entry(KbdState& state, long number, const DeviceEntry& entry);

} // namespace corvane::keyboard_agent
