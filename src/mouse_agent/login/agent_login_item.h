// The agent's once-per-run login-item clean-up (login_items/login_items.h): registered computer-wide and
// for the user, the agent would start twice, so the user's registration goes. An agent without a bundle
// has no strings to find its items by and changes nothing. No callbacks.
#pragma once

#include "login_items/login_items.h"
#include "mouse_agent/features/features.h"

#include <optional>

namespace corvane::mouse_agent {

class AgentLoginItem final : public LoginItemFeature {
public:
    // The preferences and the bundle must outlive the object.
    AgentLoginItem(cf::Preferences& preferences, const cf::Bundle* main_bundle);
    void remove_login_item() override;

private:
    std::optional<login_items::LoginItems> items_;
};

} // namespace corvane::mouse_agent
