// Where the simulated drivers learn who owns the active session on their seat (mouse/mouse_state.h's
// Seat): logind (sd-login, where the build has it), a state file the host's administrator or a test
// harness writes, or anybody (tests and the demo only).
//
// The state file holds "<uid> <0 or 1>", the text the agents' state-file session plug-in reads, so one
// file can drive both: uid owns the active session when the second word is 1. It is read afresh on every
// question, only when it is a regular file (not a link) owned by root or by the daemon's own user and not
// writable by group or others; otherwise nobody holds the seat and the reason says why.
#pragma once

#include "platform/base/result.h"
#include "simdrivers/mouse/mouse_state.h"

#include <filesystem>
#include <memory>
#include <string>

namespace corvane::simdrivers {

enum class SeatSourceKind { Logind, StateFile, Any };

struct SeatSource {
    SeatSourceKind kind = SeatSourceKind::Logind;
    std::filesystem::path state_file; // StateFile only
    std::string seat_name = "seat0";  // Logind only
};

// kParamErr with the reason when the source cannot be used (a relative state-file path, logind without
// the library in this build).
base::Result<std::shared_ptr<const mouse::Seat>> make_seat(const SeatSource& source);

// The logind backend, where it is built; kParamErr otherwise.
base::Result<std::shared_ptr<const mouse::Seat>> make_logind_seat(const std::string& seat_name);

} // namespace corvane::simdrivers
