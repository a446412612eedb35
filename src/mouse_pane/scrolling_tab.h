// The scrolling tab: the scroll speed, the scroll ring's direction and the swapped scroll axis, kept in
// the driver's scrolling record of the application set being edited (application item 72, 4 bytes: u8
// speed, u8 reserved, u16 flags), and the menu-bar item's check box.
//
// Swapping the axis only works while the wheel button toggles horizontal scrolling: turning it on makes
// the wheel button do so and locks the wheel's pop-up; a reload that finds the flag set while the wheel
// button does something else clears the flag in the driver. The ring's direction group shows only for a
// device with a ring, the swap-axis group only for one with a wheel button.
//
// The menu-bar box keeps the user's choice as "keyHideMenuExtra" (true: hidden) in the pane's
// preferences and tells the agent at once; an absent or non-boolean value means shown.
//
// A read that does not answer 1 or more leaves the controls as they were; a failed read before a write
// writes nothing. Single-threaded; the controls' actions call the tab, nothing else calls back.
#pragma once

#include "mouse_pane/device_response.h"
#include "mouse_pane/pane_driver.h"
#include "mouse_pane/response_kinds.h"
#include "platform/cf/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/view.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace corvane::mouse_pane {

inline constexpr char kScrollRingLeftImage[] = "scrollringleft";
inline constexpr char kScrollRingRightImage[] = "scrollringright";
inline constexpr char kHideMenuExtraKey[] = "keyHideMenuExtra";
inline constexpr uint16_t kScrollFlagClockwiseIsUp = 0x0002;
inline constexpr uint16_t kScrollFlagSwapAxis = 0x0004;
// The wheel button's identifier.
inline constexpr uint8_t kWheelButton = 17;

// The tab's controls; the tab borrows them.
struct ScrollingControls {
    std::shared_ptr<ui::PopUpButton> scrollingSpeed; // each item's tag is a speed value
    std::shared_ptr<ui::Button> scrollClockwiseIsUp;
    std::shared_ptr<ui::Button> scrollClockwiseIsDown;
    std::shared_ptr<ui::ImageView> scrollDirection;
    std::shared_ptr<ui::View> scrollDirectionSubview;
    std::shared_ptr<ui::Button> scrollSwapAxis;
    std::shared_ptr<ui::View> scrollSwapAxisSubview;
    std::shared_ptr<ui::Button> displayMenuExtra;
    std::shared_ptr<ui::View> displayMenuExtraSubview;
};

// The controls laid out in `tab` (its size), titles through `localize`, the speed items with tags 1 to 5.
// The controls' actions are not set.
ScrollingControls make_scrolling_controls(ui::View& tab,
                                          const std::function<std::string(std::string_view)>& localize);

// What the tab needs of the pane.
struct ScrollingServices {
    PaneDriver* driver = nullptr;
    const ResponseEnvironment* environment = nullptr;
    // The toggle-horizontal-scrolling kind's prototype; null: the wheel button is never changed.
    TDResponseKind* horzScrollResponse = nullptr;
    // A boolean of the active device's description (false when absent).
    std::function<bool(std::string_view key)> feature;
    // The layout's wheel pop-up, or null.
    std::function<TDDeviceResponse*()> wheel_popup;
    std::function<ui::ImagePointer(std::string_view name)> images;
    // The pane's per-user preferences.
    std::function<cf::Value(std::string_view key)> get_preference;
    std::function<void(const cf::Value& value, std::string_view key)> set_preference;
    // Tells the agent to show (true) or hide the menu-bar item.
    std::function<void(bool show)> send_menu_extra;
};

class TDScrollingTab {
public:
    // Sets the controls' actions and runs the load-time checks (ring, swap axis, menu-bar item).
    TDScrollingTab(ScrollingControls controls, ScrollingServices services);

    // ---- Device features ----
    [[nodiscard]] bool hasScrollRing() const { return feature("HasRing"); }
    [[nodiscard]] bool hasScrollWheel() const { return feature("HasWheel"); }
    [[nodiscard]] bool canSwapScrollAxis() const { return feature("HasWheelButton"); }
    void checkScrollRing();
    void checkSwapAxis();
    // The active device changed.
    void onDeviceChange();

    // ---- Driver record ----
    void onReload();
    void onScrollSpeed();
    void onScrollRingClockwiseUp();
    void onScrollRingClockwiseDown();
    void onScrollSwapAxis();
    void setScrollRingDirection();
    [[nodiscard]] TDDeviceResponse* findWheelResponse() const;
    void updateWheelButtonLocked();

    // ---- Menu-bar item ----
    [[nodiscard]] bool isDisplayingMenuExtra() const;
    void setDisplayingMenuExtra(bool displaying);
    // Every system this runs on has a status bar for the item.
    [[nodiscard]] static bool canDisplayMenuExtra() { return true; }
    void checkDisplayingMenuExtra();
    void onDisplayingMenuExtra();

    [[nodiscard]] const ScrollingControls& controls() const { return controls_; }

private:
    [[nodiscard]] bool feature(std::string_view key) const;
    bool read_record(std::array<uint8_t, 4>& record);
    void write_record(std::array<uint8_t, 4>& record);
    void show_direction(std::string_view image);

    ScrollingControls controls_;
    ScrollingServices services_;
};

} // namespace corvane::mouse_pane
