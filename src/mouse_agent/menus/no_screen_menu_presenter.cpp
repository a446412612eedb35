/*
 * Dismisses each menu at once, writes the menu's title to standard error, and returns 0.
 */
#include "mouse_agent/menus/no_screen_menu_presenter.h"

#include <cstdio>

namespace corvane::mouse_agent {

int16_t NoScreenMenuPresenter::pop_up(const ui::Menu& menu, int16_t, ScreenPoint, int16_t) {
    std::fprintf(stderr, "TrackDeck Background: no screen for menus; the %s was dismissed\n",
                 menu.title().c_str());
    return 0;
}

} // namespace corvane::mouse_agent
