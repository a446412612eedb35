#include "mouse_agent/menu_extra_bundle/menu_extra_controller.h"

#include "platform/cf/plugin.h"

#include <cstdio>

namespace corvane::mouse_agent {
namespace {

// The plug-in's one controller, as the exported functions find it.
TDMenuExtraController* shared_controller = nullptr;

} // namespace

TDMenuExtraController::TDMenuExtraController(ui::StatusBar* status_bar) {
    // The menu and the icons come from the bundle this code was loaded from.
    auto bundle = cf::bundle_of_loaded_code(reinterpret_cast<const void*>(&shared_controller));
    if (bundle)
        menuExtra_ = std::make_unique<TDMenuExtra>(
            *bundle, status_bar, [this](int32_t code) { return callMenuExtraCallback(code); });
    else
        std::fprintf(stderr, "TrackDeck Background - Unable to load nib for menu extra\n");
    shared_controller = this;
}

TDMenuExtraController::~TDMenuExtraController() {
    menuExtra_.reset();
    if (shared_controller == this)
        shared_controller = nullptr;
}

TDMenuExtraController* TDMenuExtraController::sharedMenuExtraController() {
    return shared_controller;
}

int32_t TDMenuExtraController::callMenuExtraCallback(int32_t code) {
    return menuExtraCallback_ ? menuExtraCallback_(code) : 0;
}

void TDMenuExtraController::update() {
    if (menuExtra_)
        menuExtra_->update();
}

void TDMenuExtraController::setVisible(bool visible) {
    if (menuExtra_)
        menuExtra_->setVisible(visible);
}

} // namespace corvane::mouse_agent
