// The F-Lock display: a picture of the new F-Lock state ("FLockOn.png" or "FLockOff.png" in the agent's
// resources) shown through the OverlaySurface port for two seconds, then faded out.
//
// Geometry: the window is as large as the larger image in each direction, centred horizontally on the
// main screen (integer halves) with its bottom edge 140 pixels above the screen's bottom. Schedule, on a
// 0.05 s repeating timer counting ticks n from 1: n = 1 draws at full opacity, n = 20 to 39 draw at
// (40 - n) * 0.05, n = 40 ends the display. A new display replaces one in progress. Without both images
// (or without an overlay) nothing is shown; the state is still tracked by the caller.
#pragma once

#include "keyboard_agent/state/kbd_state.h"

#include <optional>

namespace corvane::keyboard_agent {

inline constexpr runloop::Duration kFLockTick = std::chrono::milliseconds(50);
inline constexpr int32_t kFLockBottomMargin = 140;

// The size of a PNG file, from its header; nothing when it is not a PNG.
struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};
std::optional<ImageSize> png_size(const std::filesystem::path& file);

bool init_flock_display(KbdState& state);
// The window's bounds for this screen and display box.
Rect flock_display_bounds(const Rect& screen, int32_t width, int32_t height);
void run_flock_display(KbdState& state, bool on);
bool update_flock_display(KbdState& state);
void draw_flock_display(KbdState& state, double alpha);
void stop_flock_display(KbdState& state);
void cleanup_flock_display(KbdState& state);

// An F-Lock message: while the session is active, the state follows it and the display shows it.
void handle_flock_message(KbdState& state, const iokit::Service& service, bool on);

} // namespace corvane::keyboard_agent
