// TDMenuExtraController: the plug-in's one controller. It owns the status item (TDMenuExtra) and the
// agent's callback, and is what the exported functions reach through `sharedMenuExtraController`.
//
// Making the controller builds the menu extra from the plug-in's own bundle; when that bundle cannot be
// found the controller has no menu extra (said on standard error) and showing and refreshing do nothing.
#pragma once

#include "mouse_agent/menu_extra/menu_extra_abi.h"
#include "mouse_agent/menu_extra_bundle/td_menu_extra.h"

#include <memory>

namespace corvane::mouse_agent {

class TDMenuExtraController {
public:
    // Becomes the shared instance.
    explicit TDMenuExtraController(ui::StatusBar* status_bar);
    // Clears the shared instance.
    ~TDMenuExtraController();
    TDMenuExtraController(const TDMenuExtraController&) = delete;
    TDMenuExtraController& operator=(const TDMenuExtraController&) = delete;

    static TDMenuExtraController* sharedMenuExtraController();

    void setMenuExtraCallback(MenuExtraCallback callback) { menuExtraCallback_ = callback; }
    // The callback's answer; 0 when there is no callback.
    int32_t callMenuExtraCallback(int32_t code);
    void update();
    void setVisible(bool visible);

private:
    MenuExtraCallback menuExtraCallback_ = nullptr;
    std::unique_ptr<TDMenuExtra> menuExtra_;
};

} // namespace corvane::mouse_agent
