/*
 * Passes the presenter calls on to the desktop presenters, copying ScreenPoint and
 * ui::ScreenPosition field by field.
 */
#include "mouse_agent/menus/desktop_menu_presenter.h"

#include <algorithm>
#include <limits>

namespace corvane::mouse_agent {

ScreenPoint DesktopMenuPresenter::pointer_position() {
    const ui::ScreenPosition position = desktop_.pointer_position();
    return {position.x, position.y};
}

void DesktopMenuPresenter::move_pointer(ScreenPoint where) {
    desktop_.move_pointer({where.x, where.y});
}

int16_t DesktopMenuPresenter::pop_up(const ui::Menu& menu, int16_t, ScreenPoint where, int16_t marked_item) {
    // menu_id is not passed to the desktop. The 32-bit result is narrowed to int16_t only after
    // the range check below.
    const int32_t chosen = desktop_.pop_up_menu(menu, {where.x, where.y}, marked_item);
    // An item number outside the menu is no choice; the agent checks again.
    if (chosen < 0 || chosen > static_cast<int32_t>(menu.size()) ||
        chosen > std::numeric_limits<int16_t>::max())
        return 0;
    return static_cast<int16_t>(chosen);
}

} // namespace corvane::mouse_agent
