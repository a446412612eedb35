// The menu presenter of a session without a screen to show menus on: every menu is dismissed at once,
// and each is reported on standard error ("TrackDeck Background: no screen for menus; the Popup Menu was
// dismissed"), so a button that asks for a menu visibly does nothing rather than silently. The pointer
// stays at 0,0. No callbacks.
#pragma once

#include "mouse_agent/menus/menu_presenter.h"

namespace corvane::mouse_agent {

class NoScreenMenuPresenter final : public MenuPresenter {
public:
    ScreenPoint pointer_position() override { return {}; }
    void move_pointer(ScreenPoint) override {}
    int16_t pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where, int16_t marked_item) override;
};

} // namespace corvane::mouse_agent
