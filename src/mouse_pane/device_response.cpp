/*
 * Gives a device pop-up its state and its reaction to reloads. awakeFromNib clears the lock and
 * title, stops the menu from enabling items itself, and subscribes to the reload notification. On
 * reload the pop-up either rebuilds its response menu or only re-checks it. The destructor removes
 * the observer, whose callback refers to this pop-up.
 */
#include "mouse_pane/device_response.h"

#include "mouse_pane/prefs_pane.h"

namespace corvane::mouse_pane {

TDDeviceResponse::TDDeviceResponse(const ResponseEnvironment& environment, ui::Rect frame)
    : ui::PopUpButton(frame), environment_(environment) {}

TDDeviceResponse::~TDDeviceResponse() {
    reload_.remove();
}

void TDDeviceResponse::awakeFromNib(ui::NotificationCenter* notifications) {
    locked_ = false;
    resp_title_.clear();
    menu().set_autoenables_items(false);
    set_uses_item_from_menu(false);
    set_face_title({});
    if (notifications != nullptr)
        reload_ = notifications->add_observer(kReloadNotification, nullptr,
                                              [this](const ui::Notification&) { onReload(); });
}

void TDDeviceResponse::setLocked(bool locked) {
    locked_ = locked;
    // A locked pop-up is also disabled so the user cannot change it.
    set_enabled(!locked);
}

void TDDeviceResponse::setResponseTitle(std::string title) {
    resp_title_ = std::move(title);
    // The response title is both the tooltip and the face title, which awakeFromNib cleared.
    set_tool_tip(resp_title_);
    set_face_title(resp_title_);
}

void TDDeviceResponse::onReload() {
    // Whether to rebuild or only re-check is the flag setupResponseMenu stored.
    if (rebuild_on_reload_)
        TDResponse::initResponseMenu(*this);
    else
        TDResponse::checkResponseMenu(*this);
}

} // namespace corvane::mouse_pane
