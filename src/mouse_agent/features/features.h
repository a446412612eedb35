// The agent's hooks into the work that other modules of the agent carry out: launching files, URLs and
// the home page and pasting text; the application and pop-up menus; the low-battery alerts; capturing
// the front browser's URL; the menu-bar extra; the login item; the frontmost application. The event
// dispatch, the timer, start-up and shutdown call these; each interface is the seam where its module
// plugs in, and `main` chooses the implementations.
//
// Launching and pasting (launch/), the menus (menus/), the low-battery alerts (battery/), capturing the
// front browser's URL (url_capture/), the menu-bar extra (menu_extra/), the login item (login/) and the
// frontmost application (appsets/) have their modules.
//
// Payloads are the agent's own copies (never pointers into the driver's reply area), so an
// implementation may issue driver requests or wait before it reads them. Calls come from the run loop's
// thread only; implementations may block it (an alert, a menu), which holds up every other callback.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::mouse_agent {

using Payload = std::vector<uint8_t>;

// Opening what a button names and pasting its text.
class LaunchFeature {
public:
    virtual ~LaunchFeature() = default;
    virtual void open_file(const Payload& alias_record) = 0;
    virtual void open_url(const Payload& url_text) = 0;
    virtual void open_home_page() = 0;
    virtual void paste_text(const Payload& text) = 0;
};

// The menus a button can show.
class MenuFeature {
public:
    virtual ~MenuFeature() = default;
    virtual void show_application_menu() = 0;
    virtual void show_popup_menu() = 0;
};

// Alerts about wireless devices whose batteries run low.
class LowBatteryFeature {
public:
    virtual ~LowBatteryFeature() = default;
    virtual void load_low_battery_times() = 0;
    virtual void issue_low_battery_alert() = 0;
};

// Programming a preset button with the front browser's current URL; the payload holds the button.
class UrlCaptureFeature {
public:
    virtual ~UrlCaptureFeature() = default;
    virtual void capture_current_url(const Payload& button) = 0;
};

// The menu-bar extra and what it shows: whether a wheel mouse is attached, horizontal scrolling.
class MenuExtraFeature {
public:
    virtual ~MenuExtraFeature() = default;
    virtual void setup_menu_extra() = 0;
    virtual void unload_menu_extra() = 0;
    // 1 shows the extra, 0 hides it.
    virtual void set_menu_extra_visible(int16_t visible) = 0;
    virtual void refresh_menu_extra() = 0;
    virtual void update_wheel_mouse_attached() = 0;
};

// The login item's once-per-run clean-up.
class LoginItemFeature {
public:
    virtual ~LoginItemFeature() = default;
    virtual void remove_login_item() = 0;
};

// Reporting the frontmost application to the driver, so that its application set applies.
class FrontmostAppFeature {
public:
    virtual ~FrontmostAppFeature() = default;
    virtual void check_front_app() = 0;
};

struct Features {
    std::unique_ptr<LaunchFeature> launch;
    std::unique_ptr<MenuFeature> menus;
    std::unique_ptr<LowBatteryFeature> low_battery;
    std::unique_ptr<UrlCaptureFeature> url_capture;
    std::unique_ptr<MenuExtraFeature> menu_extra;
    std::unique_ptr<LoginItemFeature> login_item;
    std::unique_ptr<FrontmostAppFeature> frontmost_app;
};

} // namespace corvane::mouse_agent
