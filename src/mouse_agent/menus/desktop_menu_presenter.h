// The menu presenter of a desktop session: menus pop up at the pointer through the desktop presenters
// plug-in (platform/ui/desktop_presenters.h), which runs the agent's loop nested while a menu is up, so
// the agent's other sources keep firing. The pointer is the desktop's.
#pragma once

#include "mouse_agent/menus/menu_presenter.h"
#include "platform/ui/desktop_presenters.h"

namespace corvane::mouse_agent {

class DesktopMenuPresenter final : public MenuPresenter {
public:
    explicit DesktopMenuPresenter(ui::DesktopPresenters& desktop) : desktop_(desktop) {}

    ScreenPoint pointer_position() override;
    void move_pointer(ScreenPoint where) override;
    int16_t pop_up(const ui::Menu& menu, int16_t menu_id, ScreenPoint where, int16_t marked_item) override;

private:
    ui::DesktopPresenters& desktop_;
};

} // namespace corvane::mouse_agent
