// The port through which the agent shows a menu at the mouse position and waits for the user's choice,
// and through which it reads and moves the pointer around that (the screen the menus appear on).
//
// Backends: ScriptedMenuPresenter (scripted_menu_presenter.h), answered from a file by a test or a demo;
// NoScreenMenuPresenter (no_screen_menu_presenter.h), for sessions without a screen, which dismisses
// every menu at once and says so. The desktop backend comes with the window adaptor. Only `main` chooses.
//
// The menu is a platform/ui model: items in order (item numbers count from 1), separators, check marks
// (ControlState::On) and icons. A presenter never chooses a separator, a disabled item or a number
// outside the menu; the agent checks that again.
//
// `pop_up` blocks its caller until the user chooses or dismisses; a backend may run the loop nested
// while it waits (other sources keep firing). No other callbacks.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/menu.h"

#include <cstdint>

namespace corvane::mouse_agent {

// A position in global screen coordinates (pixels, y growing downwards, as the pointer reports it).
struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The menu IDs and titles the agent shows.
inline constexpr int16_t kApplicationMenuId = 205;
inline constexpr int16_t kPopupMenuId = 206;

class MenuPresenter {
public:
    virtual ~MenuPresenter() = default;

    virtual ScreenPoint pointer_position() = 0;
    virtual void move_pointer(ScreenPoint where) = 0;
    // Shows `menu` (identified by `menu_id`) with its top-left corner at `where` and `marked_item` marked
    // at first; returns the chosen item number, or 0 when the menu was dismissed.
    virtual int16_t pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where, int16_t marked_item) = 0;
};

} // namespace corvane::mouse_agent
