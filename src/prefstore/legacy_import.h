// Reading a legacy preference file straight into the driver (legacy_file.h decodes it first), and the
// default chords that a version "100" file gets.
//
// A file that is refused (legacy_file.h) changes nothing in the driver, which keeps the clean-up and
// default menus of the load; one line on standard error says why. A driver request that fails ends the
// read as a failure; what reached the driver before stays there, except that the legacy setting (global
// item 16) is cleared again and the settings editor is closed on every path. Nothing calls back;
// single-threaded.
#pragma once

#include "agent_services/utility/files.h"
#include "driverapi/driver_channel.h"
#include "prefstore/legacy_file.h"
#include "prefstore/pref_files.h"

#include <cstdint>
#include <span>

namespace corvane::prefstore {

// Reads the open file (at most kMaxLegacyFileBytes) and applies it. `loaded` when the settings reached
// the driver; `flag` is 1 for a version "200" file.
LegacyRead read_file_to_settings(driverapi::DriverChannel& channel, agent_services::FileRef file,
                                 LegacyLayout layout);

// The same from bytes already read.
LegacyRead read_legacy_bytes(driverapi::DriverChannel& channel, std::span<const uint8_t> bytes,
                             LegacyLayout layout);

// Applies decoded settings: 1 when every request succeeded, else 0.
int apply_legacy_settings(driverapi::DriverChannel& channel, const LegacySettings& settings);

// Button 4 "Finder Copy" and button 5 "Make Alias": a click with Option, and with Option and Cmd.
void set_chords_to_default(driverapi::DriverChannel& channel);

} // namespace corvane::prefstore
