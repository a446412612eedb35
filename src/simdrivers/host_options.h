// The command line every mouse-driver host takes (corvane-simdriverd, corvane-inputd): --root,
// --allow-fallback-user and --active-user-source, whose state-file source takes the state file as the one
// operand. `add_host_options` declares them; after parsing, `finish_host_options` checks the operands and
// makes the seat into `options`.
#pragma once

#include "platform/base/command_line.h"
#include "simdrivers/mouse/mouse_state.h"
#include "simdrivers/seat.h"

#include <functional>
#include <optional>
#include <string>

namespace corvane::simdrivers {

void add_host_options(base::OptionParser& parser, mouse::MouseOptions& options, SeatSource& seat_source);

// Nothing when the host may go on; else the exit status, the reason said through the parser's usage line
// or `log_line`. Warns through `log_line` when any user may claim the driver.
std::optional<int> finish_host_options(base::OptionParser& parser, const SeatSource& seat_source,
                                       mouse::MouseOptions& options,
                                       const std::function<void(const std::string&)>& log_line);

} // namespace corvane::simdrivers
