// TDMenuExtra.bundle's exported functions (menu_extra/menu_extra_abi.h). Everything else linked into
// the plug-in stays private to it.
#include "mouse_agent/menu_extra/menu_extra_abi.h"
#include "mouse_agent/menu_extra_bundle/menu_extra_controller.h"

namespace {

using corvane::mouse_agent::MenuExtraCallback;
using corvane::mouse_agent::TDMenuExtraController;

// What the agent handed over before "initializeBundle": where the item is shown.
corvane::ui::StatusBar* host_status_bar = nullptr;

} // namespace

// C names with default visibility, so the agent can look these functions up by symbol name.
#define MENU_EXTRA_EXPORT extern "C" __attribute__((visibility("default")))

MENU_EXTRA_EXPORT int32_t setStatusBar(corvane::ui::StatusBar* status_bar) {
    host_status_bar = status_bar;
    return 0;
}

// An existing controller is reused and only its callback is replaced; a new one takes the status
// bar stored earlier, so setStatusBar must come first.
MENU_EXTRA_EXPORT int32_t initializeBundle(MenuExtraCallback callback) {
    TDMenuExtraController* controller = TDMenuExtraController::sharedMenuExtraController();
    if (!controller)
        controller = new TDMenuExtraController(host_status_bar);
    controller->setMenuExtraCallback(callback);
    return 0;
}

// Does nothing before initializeBundle or after cleanup.
MENU_EXTRA_EXPORT int32_t update() {
    if (TDMenuExtraController* controller = TDMenuExtraController::sharedMenuExtraController())
        controller->update();
    return 0;
}

MENU_EXTRA_EXPORT int32_t setVisible(int32_t visible) {
    if (TDMenuExtraController* controller = TDMenuExtraController::sharedMenuExtraController())
        controller->setVisible(visible != 0);
    return 0;
}

// The controller's destructor clears the shared instance; with no controller this deletes null and
// does nothing.
MENU_EXTRA_EXPORT int32_t cleanup() {
    delete TDMenuExtraController::sharedMenuExtraController();
    return 0;
}
