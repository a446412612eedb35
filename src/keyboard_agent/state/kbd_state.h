// The keyboard agent's process-wide state: what the system keeps in globals (the version record, the
// device list, the key data and settings, the session flag), held in one object every part of the agent
// is handed. It also holds the services the agent talks through.
//
// One thread: every entry into the agent is a callback of `loop`, so nothing here is locked. Main lends
// the loop, the driver services, the preferences, the workspace and the ports; they outlive the state.
#pragma once

#include "driverapi/keyboard_driver_protocol.h"
#include "keyboard_agent/state/kbd_log.h"
#include "keyboard_agent/state/ports.h"
#include "platform/ae/transport.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/notification_port.h"
#include "platform/runloop/run_loop.h"
#include "platform/session/session_bundle.h"
#include "platform/workspace/workspace.h"
#include "protocols/keyboard_records.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::keyboard_agent {

using driverapi::keyboard::keyboard_device_info;
using driverapi::keyboard::ServiceKind;
using protocols::keyboard::keyboard_version_info;

inline constexpr char kKeyboardDomain[] = "com.corvane.keyboard.prefpane";
inline constexpr uint16_t kBkgdVersion = 0x0180;
inline constexpr uint8_t kBkgdBetaVersion = 1;

enum KbdResult : int32_t {
    kMasterPortFailed = -10001,
    kNotificationPortFailed = -10002,
};

// Types of a programmable key.
enum KeyType : int32_t {
    kKeyTypeNotSet = -1,
    kKeyTypeURL = 0,
    kKeyTypeFile = 1,
    kKeyTypeEject = 2,
    kKeyTypeMiddleClick = 3,
    kKeyTypeSwapScroll = 4,
};
inline constexpr int kKeyCount = 6;

struct keydata {
    int32_t type = kKeyTypeNotSet;
    std::optional<std::string> url;
    std::optional<std::vector<uint8_t>> alias;
};

// One keyboard: a copy of its device information, its kind and service, and the subscription to its
// messages (ended when the entry goes).
struct DeviceEntry {
    keyboard_device_info info;
    uint32_t flags = 0;
    ServiceKind kind = ServiceKind::KeyboardDriver;
    iokit::Service service;
    iokit::Subscription interest;
};

// A media-player command that waits for the player to come up.
struct MediaRetry {
    ae::AEEventID event_id = 0;
    int attempts = 0;
    runloop::Timer timer;
};

struct FLockImages {
    std::filesystem::path on;
    std::filesystem::path off;
    int32_t width = 0;
    int32_t height = 0;
};

struct FLockDisplay {
    bool window_open = false;
    runloop::Timer timer;
    int counter = 0;
    bool state = false;
    std::optional<FLockImages> images; // both images, or none
};

class KbdState {
public:
    KbdState(runloop::RunLoop& loop, iokit::DriverServices& driver_services, cf::Preferences& preferences,
             std::optional<cf::Bundle> main_bundle,
             agent_services::WallClock wall_clock = agent_services::system_wall_clock());
    ~KbdState();
    KbdState(const KbdState&) = delete;
    KbdState& operator=(const KbdState&) = delete;

    void quit() { loop.stop(); }
    // The localized string of the agent bundle's "InfoPlist" table, or nothing when it has none.
    [[nodiscard]] std::optional<std::string> localized(std::string_view key) const;

    runloop::RunLoop& loop;
    iokit::DriverServices& driver_services;
    cf::Preferences& preferences;
    const std::optional<cf::Bundle> main_bundle;
    KbdLog log;

    // What main lends (null in tests that do not need them).
    workspace::Workspace* workspace = nullptr;
    MediaPlayer* media_player = nullptr;
    OverlaySurface* overlay = nullptr;
    AlertPresenter* alerts = nullptr;
    // The folder holding the agent's application (where KXDevices.kxdev lies); the bundle's parent when
    // empty.
    std::filesystem::path support_folder;

    keyboard_version_info keybd_info;
    std::list<DeviceEntry> kbd_device_list; // newest first
    uint32_t keyboardFlags = 0;
    bool background_app_active = true;

    std::array<keydata, kKeyCount> keys;
    int32_t kbd_scroll_speed = 1;
    uint32_t kbd_scroll_direction = 0;
    bool flock_state_at_start = true;
    bool current_flock_state = true;
    // Calculator and media player: aliases made once and kept.
    std::optional<std::vector<uint8_t>> calculator_alias;
    std::optional<std::filesystem::path> media_player_path;

    std::list<MediaRetry> media_retries;
    FLockDisplay flock;
    runloop::Timer battery_timer;

    std::unique_ptr<iokit::MasterPort> masterPort;
    std::unique_ptr<iokit::NotificationPort> notifyPort;
    runloop::FdWatch notify_source;
    std::vector<iokit::Subscription> match_subscriptions;
    std::unique_ptr<ae::Transport> transport;
    std::unique_ptr<session::UserSwitchNotifications> session_notifications;
};

} // namespace corvane::keyboard_agent
