/*
 * Builds the plug-in's status-item menu and icons from its bundle, and shows or hides the item.
 * Menu choices and state queries all go to the agent through ask_agent_; update asks whether
 * horizontal scrolling is on and sets the check mark and icon to match. The status item exists
 * only while the extra is visible, and hiding destroys it.
 */
#include "mouse_agent/menu_extra_bundle/td_menu_extra.h"

#include "mouse_agent/menu_extra/menu_extra_abi.h"
#include "platform/ui/image.h"

#include <cstdio>

namespace corvane::mouse_agent {
namespace {

constexpr char kStringsTable[] = "TDMenuExtra";

// The icon's file, or empty after saying why there is none.
std::filesystem::path find_icon(const cf::Bundle& bundle, const char* resource, const char* member) {
    auto path = bundle.resource_path(resource, "png");
    if (!path) {
        std::fprintf(stderr, "TrackDeck Background - Cannot find %s.png\n", resource);
        return {};
    }
    // An icon whose PNG size cannot be read counts as missing and gives the empty path.
    if (!ui::read_png_size(*path)) {
        std::fprintf(stderr, "TrackDeck Background - Unable to load %s from path: %s\n", member,
                     path->c_str());
        return {};
    }
    return *path;
}

} // namespace

TDMenuExtra::TDMenuExtra(const cf::Bundle& bundle, ui::StatusBar* status_bar, AskAgent ask_agent)
    : status_bar_(status_bar), ask_agent_(std::move(ask_agent)),
      menuExtraMenu_(std::make_shared<ui::Menu>()) {
    // Each item's action passes its tag to the agent; the cast ignores actions whose sender is not
    // a menu item.
    const auto add_item = [this, &bundle](const char* key, int64_t tag) {
        ui::MenuItem& item =
            menuExtraMenu_->add_item_with_title(bundle.localized_string(key, kStringsTable), tag);
        item.set_action(
            [this](ui::ActionSender& sender) {
                if (const auto* chosen = dynamic_cast<const ui::MenuItem*>(&sender))
                    onMenuItem(*chosen);
            },
            "onMenuItem:");
    };
    add_item("keyHorizontalScrolling", kMenuExtraToggleHorizontalScrolling);
    add_item("keyOpenPreferences", kMenuExtraOpenPreferences);
    menuExtraIcon_ = find_icon(bundle, "TDMenuExtraIcon", "menuExtraIcon");
    menuExtraIconHoriz_ = find_icon(bundle, "TDMenuExtraHoriz", "menuExtraIconHoriz");
}

// Hiding on destruction takes the status item off the bar before this object goes.
TDMenuExtra::~TDMenuExtra() {
    setVisible(false);
}

void TDMenuExtra::setVisible(bool visible) {
    if (statusItem_ && !visible) {
        statusItem_->set_visible(false);
        statusItem_.reset();
        displayIcon_.reset();
    } else if (!statusItem_ && visible && status_bar_) {
        statusItem_ = status_bar_->make_status_item();
        statusItem_->set_menu(menuExtraMenu_);
        statusItem_->set_visible(true);
        update();
    }
}

void TDMenuExtra::update() {
    if (!statusItem_)
        return;
    const bool horizontal = ask_agent_(kMenuExtraIsHorizontalScrollingOn) != 0;
    if (ui::MenuItem* item = menuExtraMenu_->item_with_tag(kMenuExtraToggleHorizontalScrolling))
        item->set_state(horizontal ? ui::ControlState::On : ui::ControlState::Off);
    const std::filesystem::path& icon = horizontal ? menuExtraIconHoriz_ : menuExtraIcon_;
    // The icon is set only when it changes; an empty path is remembered but never sent, and hiding
    // resets it so the next show sets the icon again.
    if (displayIcon_ == icon)
        return;
    displayIcon_ = icon;
    if (!icon.empty())
        statusItem_->set_icon(icon);
}

void TDMenuExtra::onMenuItem(const ui::MenuItem& sender) {
    (void)ask_agent_(static_cast<int32_t>(sender.tag()));
}

} // namespace corvane::mouse_agent
