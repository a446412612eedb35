// The corvane-simctl commands that play the keyboards: attach and detach keyboards of each class, press
// their keys, toggle F-Lock, set their battery, post any message word on them, and show their state.
// Keyboards are named by their service's registry ID, as `kbd-attach` prints it.
#pragma once

#include "simdrivers/control_commands.h"

namespace corvane::simdrivers {

CommandResult run_kbd_attach(const CommandContext& context);
CommandResult run_kbd_detach(const CommandContext& context);
CommandResult run_kbd_press(const CommandContext& context);
CommandResult run_kbd_flock(const CommandContext& context);
CommandResult run_kbd_battery(const CommandContext& context);
CommandResult run_kbd_message(const CommandContext& context);
CommandResult run_kbd_dump(const CommandContext& context);

} // namespace corvane::simdrivers
