// The menu-bar extra, the agent's side: loads TDMenuExtra.bundle from the agent's resources, decides
// when its status item shows (the plug-in is loaded, the user has not hidden it with "keyHideMenuExtra",
// and a mouse with a scroll wheel is attached) and answers the plug-in's callback: switching horizontal
// scrolling (global item 13, bit 0x0008), opening the mouse preferences, and saying whether horizontal
// scrolling is on.
//
// A missing or broken plug-in is said on standard error and leaves the agent without a status item;
// every later call then does nothing. The preferences open in corvane-settings when it is installed
// beside the agent, else with the desktop's handler for the pane's folder.
//
// The plug-in's callback is a plain function, so the loaded object is reachable from it through one
// process-wide pointer while the plug-in is loaded; only one AgentMenuExtra may be loaded at a time.
// The channel, preferences, bundle, launcher and status bar must outlive the object.
#pragma once

#include "driverapi/driver_channel.h"
#include "mouse_agent/features/features.h"
#include "mouse_agent/menu_extra/menu_extra_abi.h"
#include "platform/cf/bundle.h"
#include "platform/cf/plugin.h"
#include "platform/cf/preferences.h"
#include "platform/workspace/launcher.h"

#include <cstdint>
#include <optional>

namespace corvane::mouse_agent {

inline constexpr uint16_t kHorizontalScrollingBit = 0x0008;

class AgentMenuExtra final : public MenuExtraFeature {
public:
    // `status_bar` may be null: the plug-in then shows nothing.
    AgentMenuExtra(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                   const cf::Bundle* main_bundle, workspace::Launcher& launcher, ui::StatusBar* status_bar);
    ~AgentMenuExtra() override;
    AgentMenuExtra(const AgentMenuExtra&) = delete;
    AgentMenuExtra& operator=(const AgentMenuExtra&) = delete;

    // setupMenuExtraBundle, unloadMenuExtraBundle, setVisibleMenuExtraBundle, updateMenuExtraBundle
    // and updateMenuExtraHasWheel.
    void setup_menu_extra() override;
    void unload_menu_extra() override;
    void set_menu_extra_visible(int16_t visible) override;
    void refresh_menu_extra() override;
    void update_wheel_mouse_attached() override;

    // loadMenuExtraBundle: true when the plug-in is loaded.
    bool load_menu_extra_bundle();
    // menuExtraCallback's work.
    int32_t menu_extra_callback(int32_t code);

private:
    struct LoadedBundle {
        cf::Plugin plugin;
        MenuExtraUpdate* update = nullptr;
        MenuExtraSetVisible* set_visible = nullptr;
        MenuExtraCleanup* cleanup = nullptr;
    };

    void apply_visibility();
    std::optional<uint16_t> read_scroll_flags();
    void toggle_horizontal_scrolling();
    void open_preferences();

    driverapi::DriverChannel& channel_;
    cf::Preferences& preferences_;
    const cf::Bundle* main_bundle_;
    workspace::Launcher& launcher_;
    ui::StatusBar* status_bar_;
    std::optional<LoadedBundle> menuExtraBundle_;
    bool menuExtraVisible_ = true;
    bool menuExtraHasWheel_ = false;
};

} // namespace corvane::mouse_agent
