/*
 * Keeps a login-items helper only when there is a main bundle; otherwise remove_login_item does
 * nothing.
 */
#include "mouse_agent/login/agent_login_item.h"

namespace corvane::mouse_agent {

AgentLoginItem::AgentLoginItem(cf::Preferences& preferences, const cf::Bundle* main_bundle) {
    if (main_bundle != nullptr)
        items_.emplace(preferences, *main_bundle, "TrackDeck Background");
}

void AgentLoginItem::remove_login_item() {
    if (items_)
        items_->removeUnusedLoginItem();
}

} // namespace corvane::mouse_agent
