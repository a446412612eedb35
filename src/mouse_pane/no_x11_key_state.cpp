// Builds without X11 have no keyboard to ask.
#include "mouse_pane/key_state_source.h"

namespace corvane::mouse_pane {

std::unique_ptr<KeyStateSource> open_x11_key_state() {
    return nullptr;
}

} // namespace corvane::mouse_pane
