/*
 * Loads the menu-extra plug-in, keeps its status item's visibility in step with the user's hide
 * setting and with whether a scroll-wheel mouse is attached, and serves the plug-in's callback.
 * setup_menu_extra loads the plug-in, reads the preference and then polls the driver; each change
 * reaches the plug-in's setVisible through apply_visibility. The callback reaches this object
 * through a file-wide pointer that is set when loading succeeds and cleared on unload, so only one
 * instance can hold the plug-in. Horizontal scrolling is a bit in a driver global item, read and
 * written over the driver channel.
 */
#include "mouse_agent/menu_extra/agent_menu_extra.h"

#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "platform/base/paths.h"
#include "protocols/mouse_events.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvane::mouse_agent {
namespace {

namespace fs = std::filesystem;
using driverapi::ItemDirection;

constexpr char kHideMenuExtraKey[] = "keyHideMenuExtra";
constexpr char kTrackDeckPathKey[] = "keyTrackDeckPath";
constexpr char kSettingsProgram[] = "corvane-settings";

// The loaded extra the plug-in's callback reaches.
AgentMenuExtra* loaded_menu_extra = nullptr;

// The plain function handed to the plug-in; it answers 0 when no extra is loaded, for example when
// a call comes after unload.
int32_t menuExtraCallback(int32_t code) {
    return loaded_menu_extra ? loaded_menu_extra->menu_extra_callback(code) : 0;
}

} // namespace

AgentMenuExtra::AgentMenuExtra(driverapi::DriverChannel& channel, cf::Preferences& preferences,
                               const cf::Bundle* main_bundle, workspace::Launcher& launcher,
                               ui::StatusBar* status_bar)
    : channel_(channel), preferences_(preferences), main_bundle_(main_bundle), launcher_(launcher),
      status_bar_(status_bar) {}

AgentMenuExtra::~AgentMenuExtra() {
    unload_menu_extra();
}

void AgentMenuExtra::setup_menu_extra() {
    (void)load_menu_extra_bundle();
    (void)preferences_.synchronize(protocols::mouse::kPanePreferencesDomain, cf::UserScope::CurrentUser,
                                   cf::HostScope::AnyHost);
    const auto hide = preferences_
                          .copy_value(kHideMenuExtraKey, protocols::mouse::kPanePreferencesDomain,
                                      cf::UserScope::CurrentUser, cf::HostScope::AnyHost)
                          .as_bool();
    // Visible unless the key holds true; a missing or non-boolean value counts as not hidden.
    menuExtraVisible_ = !(hide && *hide);
    update_wheel_mouse_attached();
}

// Loads at most once; later calls return true without loading again.
bool AgentMenuExtra::load_menu_extra_bundle() {
    if (menuExtraBundle_)
        return true;
    if (!main_bundle_)
        return false;
    auto location = main_bundle_->resource_path("TDMenuExtra", "bundle");
    if (!location)
        return false;
    auto bundle = cf::Bundle::create(*location);
    if (!bundle) {
        std::fprintf(stderr, "TrackDeck Background - Unable to create TDMenuExtra bundle with URL:\n%s\n",
                     location->c_str());
        return false;
    }
    auto plugin = cf::Plugin::load(*bundle);
    if (!plugin) {
        std::fprintf(stderr, "TrackDeck Background - Unable to load TDMenuExtra executable\n");
        std::fprintf(stderr, "%s\n", plugin.error().context().c_str());
        return false;
    }
    // The two start-up functions are looked up before the plug-in moves into LoadedBundle; the
    // other three are kept there for later calls.
    auto* initialize = plugin->function<MenuExtraInitialize>(kMenuExtraInitializeSymbol);
    auto* set_status_bar = plugin->function<MenuExtraSetStatusBar>(kMenuExtraSetStatusBarSymbol);
    LoadedBundle loaded{std::move(*plugin), nullptr, nullptr, nullptr};
    loaded.update = loaded.plugin.function<MenuExtraUpdate>(kMenuExtraUpdateSymbol);
    loaded.set_visible = loaded.plugin.function<MenuExtraSetVisible>(kMenuExtraSetVisibleSymbol);
    loaded.cleanup = loaded.plugin.function<MenuExtraCleanup>(kMenuExtraCleanupSymbol);
    // All five functions must exist; otherwise `loaded` is dropped before any of its functions has
    // been called.
    if (!initialize || !set_status_bar || !loaded.update || !loaded.set_visible || !loaded.cleanup) {
        std::fprintf(stderr, "TrackDeck Background - Unable to find TDMenuExtra functions\n");
        return false;
    }
    // Refuses when another instance holds the shared pointer, because the callback can reach only
    // one object.
    if (loaded_menu_extra && loaded_menu_extra != this) {
        std::fprintf(stderr, "TrackDeck Background - TDMenuExtra is already loaded\n");
        return false;
    }
    // The pointer and the stored bundle are set before initialize runs, so a callback made during
    // initialization already finds this object; the status bar is handed over first, as the
    // plug-in expects.
    loaded_menu_extra = this;
    menuExtraBundle_ = std::move(loaded);
    (void)set_status_bar(status_bar_);
    (void)initialize(&menuExtraCallback);
    return true;
}

// cleanup runs while the plug-in is still held; the shared pointer is cleared only if it points at
// this object.
void AgentMenuExtra::unload_menu_extra() {
    if (!menuExtraBundle_)
        return;
    (void)menuExtraBundle_->cleanup();
    menuExtraBundle_.reset();
    if (loaded_menu_extra == this)
        loaded_menu_extra = nullptr;
}

// Records the user's choice and applies it again; the wheel condition still decides whether the
// item shows.
void AgentMenuExtra::set_menu_extra_visible(int16_t visible) {
    menuExtraVisible_ = visible != 0;
    apply_visibility();
}

void AgentMenuExtra::refresh_menu_extra() {
    if (menuExtraBundle_)
        (void)menuExtraBundle_->update();
}

void AgentMenuExtra::update_wheel_mouse_attached() {
    // The size is set before the query, and num_mice is zeroed for the case where the driver is
    // not asked at all.
    driverapi::mouse_version_info info;
    info.size = driverapi::mouse_version_info::kSize;
    info.num_mice = 0;
    // Without a driver (an agent waiting for it) there is no mouse; asking would try to connect.
    if (channel_.driver_connected())
        (void)driverapi::GetMouseInfo(channel_, info);
    // Only the described entries are scanned; the flag is true if any of them has the scroll-wheel
    // capability bit.
    const auto described = info.mice.begin() + static_cast<std::ptrdiff_t>(info.valid_mice());
    menuExtraHasWheel_ = std::any_of(info.mice.begin(), described, [](const driverapi::mouse_info& mouse) {
        return (mouse.capabilities & driverapi::kMouseCapabilityScrollWheel) != 0;
    });
    apply_visibility();
}

// The plug-in gets 1 only when the user allows the item and a wheel mouse is attached; for
// example, allowed but with no wheel sends 0.
void AgentMenuExtra::apply_visibility() {
    if (menuExtraBundle_)
        (void)menuExtraBundle_->set_visible(menuExtraVisible_ && menuExtraHasWheel_ ? 1 : 0);
}

// The codes are the plug-in's menu tags and its query; both actions and any unknown code answer 0.
int32_t AgentMenuExtra::menu_extra_callback(int32_t code) {
    switch (code) {
    case kMenuExtraToggleHorizontalScrolling:
        toggle_horizontal_scrolling();
        return 0;
    case kMenuExtraOpenPreferences:
        open_preferences();
        return 0;
    case kMenuExtraIsHorizontalScrollingOn: {
        const auto flags = read_scroll_flags();
        // Reports off when the flags cannot be read.
        return flags && (*flags & kHorizontalScrollingBit) != 0 ? 1 : 0;
    }
    default:
        return 0;
    }
}

// The two-byte item is copied into a uint16_t in host byte order; with no driver, or when fewer
// than one byte comes back, there is no value.
std::optional<uint16_t> AgentMenuExtra::read_scroll_flags() {
    std::array<uint8_t, 2> item{};
    if (!channel_.driver_connected() ||
        driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalScrollFlags, ItemDirection::Read, item) < 1)
        return std::nullopt;
    uint16_t flags = 0;
    std::memcpy(&flags, item.data(), sizeof flags);
    return flags;
}

void AgentMenuExtra::toggle_horizontal_scrolling() {
    // Nothing is written when the read fails: the item stays as the driver has it.
    if (const auto flags = read_scroll_flags()) {
        // XOR flips only the horizontal bit; for example, flags 0x000C become 0x0004.
        const auto toggled = static_cast<uint16_t>(*flags ^ kHorizontalScrollingBit);
        std::array<uint8_t, 2> item{};
        std::memcpy(item.data(), &toggled, sizeof toggled);
        (void)driverapi::TDAccessGlobalData(channel_, driverapi::kGlobalScrollFlags, ItemDirection::Write,
                                            item);
    }
    // The plug-in is refreshed even after a failed read, so its check mark and icon follow the
    // driver's state.
    refresh_menu_extra();
}

void AgentMenuExtra::open_preferences() {
    if (!main_bundle_)
        return;
    const std::string value = main_bundle_->localized_string(kTrackDeckPathKey, "InfoPlist");
    // A missing key reads as the key itself.
    if (value.empty() || value == kTrackDeckPathKey)
        return;
    // A relative path names a bundle in the installed tree the agent runs from.
    fs::path pane = value;
    if (pane.is_relative())
        pane = base::paths::install_dir() / pane;
    // The settings program is looked for in the install prefix's bin folder; when it is not a
    // regular file, or the check fails, the pane is opened as a file instead.
    const fs::path settings = base::paths::install_prefix() / "bin" / kSettingsProgram;
    std::error_code error;
    // The program gets the pane's stem and its full path; for example, /x/Mouse.prefPane gives
    // "Mouse" and that path.
    base::Status opened =
        fs::is_regular_file(settings, error)
            ? launcher_.launch_application(settings, {"--pane", pane.stem().string(), pane.string()})
            : launcher_.open_file(pane);
    if (!opened.ok())
        std::fprintf(stderr, "TrackDeck Background: cannot open %s: %s\n", pane.c_str(),
                     opened.error().context().c_str());
}

} // namespace corvane::mouse_agent
