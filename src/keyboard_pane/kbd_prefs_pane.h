// The keyboard pane's core (`KDPrefsPane`): it opens no driver channel; everything goes through Apple
// events to the keyboard agent (signature 'KXBK'), which it launches and watches for once a second when
// it does not run. It keeps the warning bits, the agent's version record, the active keyboard and its
// device description, and gives every other part of the pane its shared services (strings, images,
// preference values, version strings, aliases).
//
// Connection states, read from the warning bits: no agent (1), waiting for the agent (2, launch watch
// running), connected (neither). A wrong agent version (4) does not end the connection, but every event
// except 'gkdi' is refused with -1 while it stands. The launch watch gives up at the tick that finds more
// than 20 ticks passed, leaving "no agent".
//
// Notifications, posted with the pane as sender: kDeviceChange (the active keyboard or the warnings may
// have changed) and kReload (the views read their settings from the agent again; only while connected).
//
// Results of the requests: the set requests answer the first error or the agent's result (0 accepted);
// the get requests answer their fallbacks (nothing, -1, speed 1, F-Lock on) when anything fails.
// Everything runs on the host's run loop; the launch-watch timer is a run-loop callback, and none runs
// after destruction. The pane borrows everything in its context, which must outlive it.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/transport.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/notification_center.h"
#include "platform/workspace/launcher.h"
#include "protocols/keyboard_records.h"
#include "settings/agent_link.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::keyboard_pane {

enum WarningBits : int32_t {
    WarningNoBackgroundApp = 1,
    WarningWaitingForBackground = 2,
    WarningIncorrectVersion = 4,
    WarningNoKeyboardDevice = 8,
};

inline constexpr char kDeviceChangeNotification[] = "ComCorvaneKeyboardDeviceChangeNotification";
inline constexpr char kReloadNotification[] = "ComCorvaneKeyboardReloadNotification";

inline constexpr char kPaneDomain[] = "com.corvane.keyboard.prefpane";
inline constexpr char kStringsTable[] = "CKPPrefsPane";

// The pane's own version, and the only agent version it works with.
inline constexpr uint16_t kPaneVersion = 0x0180;
inline constexpr uint8_t kPaneStage = 0x01;
inline constexpr int16_t kLaunchWatchTicks = 20;

// Key action types ('atyp').
enum KeyActionType : int16_t {
    kActionLaunchURL = 0,
    kActionLaunchFile = 1,
    kActionEject = 2,
    kActionMiddleClick = 3,
    kActionSwapScrollDirection = 4,
};

struct PaneContext {
    runloop::RunLoop* loop = nullptr;
    // The host's transport; null: the agent cannot be reached.
    ae::Transport* transport = nullptr;
    workspace::Launcher* launcher = nullptr;
    // The pane's bundle: strings table "CKPPrefsPane", the agent and the device bundle in "Support".
    const cf::Bundle* bundle = nullptr;
    cf::Preferences* preferences = nullptr;
    ui::NotificationCenter* notifications = nullptr;
    bool host_active = true;
    // False when the host installs the 'UPDt' handler itself and routes it here.
    bool install_event_handlers = true;
};

struct WarningTexts {
    std::string title = " ";
    std::string info = " ";
    bool shown = false;
};

// A keyboard of the device bundle: its name and the view file of its layout.
struct KeyboardDescription {
    uint32_t keyboard_id = 0;
    std::string name;
    std::string layout_name;
};

// `format` with its "%@" placeholders filled by `arguments` in order (missing ones left empty).
std::string fill_placeholders(const std::string& format, const std::vector<std::string>& arguments);

class KDPrefsPane {
public:
    explicit KDPrefsPane(PaneContext context);
    ~KDPrefsPane();
    KDPrefsPane(const KDPrefsPane&) = delete;
    KDPrefsPane& operator=(const KDPrefsPane&) = delete;

    // ---- Life cycle ----
    void mainViewDidLoad();
    void didSelect();
    void didUnselect();
    void onActivate();
    void onDeactivate();
    void onWillTerminate();

    // ---- State and warnings ----
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] int32_t warningFlags() const { return warning_flags_; }
    void setWarningFlags(int32_t flags) { warning_flags_ = flags; }
    [[nodiscard]] bool isWarning(int32_t bits) const { return (warning_flags_ & bits) != 0; }
    void setWarning(int32_t bits) { warning_flags_ |= bits; }
    void clearWarning(int32_t bits) { warning_flags_ &= ~bits; }
    [[nodiscard]] bool isActive() const { return is_active_; }
    [[nodiscard]] bool isSelected() const { return is_selected_; }
    [[nodiscard]] int32_t activeDevice() const { return active_device_; }
    [[nodiscard]] const protocols::keyboard::keyboard_version_info& keyboardInfo() const {
        return keybd_info_;
    }
    // The description loaded for the active keyboard, or none.
    [[nodiscard]] const std::optional<KeyboardDescription>& deviceNib() const { return device_nib_; }
    [[nodiscard]] const std::vector<KeyboardDescription>& dirtDevices() const { return dirt_devices_; }

    void onConnectionEstablished();
    void onDeviceChange();
    void notifyDeviceChange();
    void notifyReload();

    // ---- Shared services ----
    [[nodiscard]] std::string loadCKPString(std::string_view key) const;
    [[nodiscard]] std::optional<std::filesystem::path> loadCKPImage(std::string_view name) const;
    [[nodiscard]] static std::string versionString(uint16_t version, uint8_t stage, bool show_release);
    // 1 driver, 2 agent, 3 TrackDeck driver, 4 base driver, anything else the pane's own.
    [[nodiscard]] std::string versionString(int which) const;
    [[nodiscard]] cf::Value getPrefsValueForKey(std::string_view key, bool is_global) const;
    void setPrefsValue(const cf::Value& value, std::string_view key, bool is_global);
    [[nodiscard]] WarningTexts warningTexts() const;
    [[nodiscard]] static std::optional<std::string> filePathFromAlias(std::span<const uint8_t> alias);
    [[nodiscard]] static std::optional<std::vector<uint8_t>> aliasFromFilePath(const std::string& path);
    [[nodiscard]] const KeyboardDescription* findDirtDevice(uint32_t keyboard_id) const;
    [[nodiscard]] std::string getDirtDeviceName() const;

    // ---- Agent ----
    bool establishDriverCommunication();
    void closeDriverConnection() {}
    int findBackgroundApp(ae::ProcessSerialNumber& psn) const;
    int makeDriverAppleEvent(ae::AppleEvent& event, ae::AEEventID event_id) const;
    int sendDriverAppleEvent(const ae::AppleEvent& event, ae::AppleEvent& reply);
    int sendDriverAppleEventWithoutReply(const ae::AppleEvent& event);
    [[nodiscard]] bool backgroundAppTimerIsRunning() const;
    [[nodiscard]] int16_t timeSinceLaunchBackgroundApp() const { return time_since_launch_; }
    void setTimeSinceLaunchBackgroundApp(int16_t ticks) { time_since_launch_ = ticks; }
    void testDriverCommunications();
    bool launchBackgroundApp();
    bool addLoginItem();
    void handleUpdateKeyboardEvent();

    // ---- Agent requests ----
    bool getKeyboardInfo(protocols::keyboard::keyboard_version_info& info);
    bool getKeyboardDeviceInfo(std::array<uint8_t, 20>& info, int16_t index);
    int setKeyActionURL(const std::string& url, int16_t key);
    std::optional<std::string> getKeyActionURL(int16_t key);
    int setKeyActionFile(std::span<const uint8_t> alias, int16_t key);
    std::optional<std::vector<uint8_t>> getKeyActionFile(int16_t key);
    int setKeyActionType(int16_t type, int16_t key);
    int16_t getKeyActionType(int16_t key);
    int setScrollSpeed(int32_t speed);
    int32_t getScrollSpeed();
    int setFLockEnabledAtStart(bool on);
    bool getFLockEnabledAtStart();
    int restoreDefaultPrefs(int16_t selector);

private:
    void registerBkgdAppleEvents();
    void cleanupBkgdAppleEvents();
    void stop_launch_watch();
    void loadDirtPlists();
    bool loadDirtNibWithKeyboardID(uint32_t keyboard_id);
    // Sends and waits; the reply's error or its direct object as the answer.
    int send_and_answer(ae::AppleEvent& event, ae::AppleEvent& reply, int16_t* answer);
    int send_set(ae::AEEventID event_id, ae::AEKeyword keyword, ae::Descriptor value,
                 std::optional<int16_t> key);
    void post(const char* name);

    PaneContext context_;
    bool is_active_ = false;
    bool is_selected_ = false;
    int32_t warning_flags_ = 0;
    protocols::keyboard::keyboard_version_info keybd_info_;
    settings::AgentLink agent_link_;
    int16_t time_since_launch_ = 0;
    int32_t active_device_ = -1;
    std::optional<KeyboardDescription> device_nib_;
    std::vector<KeyboardDescription> dirt_devices_;
    bool handlers_installed_ = false;
};

} // namespace corvane::keyboard_pane
