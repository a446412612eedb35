// The keyboard agent's Apple-event service: the twelve 'kdkx' requests of the keyboard pane, the quit
// event, and the device-change notice to the pane's host.
//
// Every reply carries '----' ('shor'): 1 when nothing was done (no reply, or a null one), else the status
// of the handler's last parameter access (0 for success; -1701 for a missing parameter, -1700 for one
// that cannot be read as its type). A key ID outside 0 to 5 answers kParamErr (-50) for a change and an
// empty value for a read, and touches nothing. Handlers run only from the run loop.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

namespace corvane::keyboard_agent {

// Registers the agent (signature 'KXBK') and installs the quit handler: 0 or the failure's code.
int32_t install_quit_handler(KbdState& state);
// Installs the twelve request handlers (after install_quit_handler): 0 or the failure's code.
int32_t register_ae_handlers(KbdState& state);

// 'kdkx'/'UPDt' to System Preferences ('sprf'), else 'KXWT'; nothing when neither runs.
void update_mice(KbdState& state);

} // namespace corvane::keyboard_agent
