// Carries out one corvane-simctl command against the simulation. The words are checked strictly (every
// number in range, no stray word); a bad command is refused with its usage, changing nothing.
#pragma once

#include "simdrivers/simulation.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::simdrivers {

struct CommandResult {
    int32_t status = 0; // control::kDone or control::kFailed
    std::string text;   // what to show, ending in a newline
};

// One command as its handler sees it.
struct CommandContext {
    Simulation& simulation;
    const std::vector<std::string>& words; // the command's name first
    const std::function<std::vector<std::string>()>& host_lines;
};

// `host_lines` gives the transport's own state lines for `dump`.
CommandResult run_command(Simulation& simulation, const std::vector<std::string>& words,
                          const std::function<std::vector<std::string>()>& host_lines);

} // namespace corvane::simdrivers
