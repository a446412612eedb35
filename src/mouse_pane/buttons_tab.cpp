/*
 * Builds the restore-defaults push button and runs its confirmation flow. The button's action
 * calls onRestoreDefaults, which shows the pane's alert; the alert's completion calls
 * restoreSheetDidEnd, which on OK asks the agent to restore the button settings and then
 * broadcasts a reload.
 */
#include "mouse_pane/buttons_tab.h"

namespace corvane::mouse_pane {

std::shared_ptr<ui::Button> make_restore_defaults_button(ui::View& tab, const std::string& title) {
    // A 160 by 32 frame whose left edge is at width - 180, so its right edge sits 20 points in
    // from the tab's right side.
    auto button = std::make_shared<ui::Button>(ui::Rect{tab.frame().width - 180, 8, 160, 32},
                                               ui::ButtonType::Push, title);
    button->set_name("restoreDefaults");
    (void)tab.add_subview(button);
    return button;
}

TDButtonsTab::TDButtonsTab(std::shared_ptr<ui::Button> restore_defaults, ButtonsTabServices services)
    : restore_defaults_(std::move(restore_defaults)), services_(std::move(services)) {
    restore_defaults_->set_action([this](ui::ActionSender&) { onRestoreDefaults(); }, "onRestoreDefaults:");
}

void TDButtonsTab::onRestoreDefaults() {
    // Without an alert runner or a localizer no alert is shown, so nothing can be restored.
    if (!services_.run_alert || !services_.localize)
        return;
    services_.run_alert(
        services_.localize("keyRestoreDefaultMessage"), services_.localize("keyRestoreDefaultInfo"),
        services_.localize("keyRestoreDefaultOK"), services_.localize("keyRestoreDefaultCancel"),
        [this](int32_t code) { restoreSheetDidEnd(code); });
}

void TDButtonsTab::restoreSheetDidEnd(int32_t return_code) {
    // Any code other than 1 ends the flow without restoring or reloading.
    if (return_code != 1)
        return;
    if (services_.restore_default_prefs)
        (void)services_.restore_default_prefs(kRestoreButtonsSelector);
    // The reload is sent whatever code restore_default_prefs answered, since that code is ignored.
    if (services_.notify_reload)
        services_.notify_reload();
}

} // namespace corvane::mouse_pane
