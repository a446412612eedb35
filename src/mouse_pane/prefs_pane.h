// The mouse pane's core (`TDPrefsPane`): its own driver connection and the driver's version check, the
// agent it makes sure runs (launching it and watching for its answer once a second), the warning bits
// that say what stands in the way, the driver's in-control-panel state, the active device, the Apple
// events exchanged with the agent, and the shared services every other part of the pane uses (strings,
// resources, preference values, version strings).
//
// Connection states, read from the warning bits: no driver (16), wrong driver (4), no agent (1), waiting
// for the agent (2, launch watch running), connected (none of those four). The launch watch gives up at
// the tick that finds more than 20 ticks passed, leaving "no agent"; nothing retries after that until the
// main view loads again.
//
// Notifications, posted with the pane as sender on the host's notification centre: kDeviceChange (the
// active device or the warnings may have changed), kReload (views reload from the driver; only while
// connected), kChord (the agent reported a chord press).
//
// Results: the Apple-event operations return the platform's codes (-600 when no agent runs, -1 for every
// event but 'minf' while the driver's version is wrong); `writePrefs` and `restoreDefaultPrefs` answer 0
// when the agent did it and 1 when it did not. Everything runs on the host's run loop; the launch-watch
// timer and the Apple-event handlers are run-loop callbacks, and none runs after destruction.
//
// Ownership: the pane borrows everything in its context, which must outlive it.
#pragma once

#include "driverapi/driver_channel.h"
#include "mouse_pane/device_nib.h"
#include "mouse_pane/dirt_handler.h"
#include "mouse_pane/key_state.h"
#include "mouse_pane/pane_driver.h"
#include "mouse_pane/response.h"
#include "platform/ae/apple_event.h"
#include "platform/ae/transport.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/driver_services.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/font.h"
#include "platform/ui/notification_center.h"
#include "platform/workspace/launcher.h"
#include "settings/agent_link.h"
#include "sheets/alert_sheet.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::mouse_pane {

enum WarningBits : int32_t {
    WarningNoBackgroundApp = 1,
    WarningWaitingForBackground = 2,
    WarningIncorrectVersion = 4,
    WarningNoPointingDevice = 8,
    WarningNoDriver = 16,
};

inline constexpr char kDeviceChangeNotification[] = "ComCorvaneTDDeviceChangeNotification";
inline constexpr char kReloadNotification[] = "ComCorvaneTDReloadNotification";
inline constexpr char kChordNotification[] = "ComCorvaneTDChordNotification";

inline constexpr char kPaneDomain[] = "com.corvane.trackdeck.prefpane";
inline constexpr char kStringsTable[] = "TrackDeck";

// The pane's own version, and the only driver version it works with.
inline constexpr uint16_t kPaneVersion = 0x0300;
inline constexpr uint8_t kPaneStage = 0x01;
// Ticks of the launch watch after which the agent counts as not coming.
inline constexpr int16_t kLaunchWatchTicks = 20;

struct PaneContext {
    iokit::DriverServices* driver_services = nullptr;
    runloop::RunLoop* loop = nullptr;
    // The host's transport (it is registered as the host); null: the agent cannot be reached.
    ae::Transport* transport = nullptr;
    workspace::Launcher* launcher = nullptr;
    // The pane's bundle: strings table "TrackDeck", the agent and login-item application in its resources.
    const cf::Bundle* bundle = nullptr;
    // Null: no preference values.
    cf::Preferences* preferences = nullptr;
    const KeyState* keys = nullptr;
    ui::NotificationCenter* notifications = nullptr;
    // Whether the host is the active application when the pane is made.
    bool host_active = true;
    // False when the host installs the agent's notification handlers itself and routes them here.
    bool install_event_handlers = true;
    // The pane's alert sheet; null: refusals are not shown (the pop-up only reloads).
    sheets::ComCorvaneTDAlertSheet* alert_sheet = nullptr;
};

// What the warning view shows: a title and a longer text.
struct WarningTexts {
    std::string title = " ";
    std::string info = " ";
    bool shown = false;
};

class TDPrefsPane final : public ResponsePane {
public:
    // initWithBundle: registers the event handlers and reads the device descriptions.
    explicit TDPrefsPane(PaneContext context);
    // dealloc: closes the driver channel and removes the handlers.
    ~TDPrefsPane() override;
    TDPrefsPane(const TDPrefsPane&) = delete;
    TDPrefsPane& operator=(const TDPrefsPane&) = delete;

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
    [[nodiscard]] bool isInControlPanel() const { return is_in_control_panel_; }
    [[nodiscard]] bool backgroundAppActive() const { return background_app_active_; }
    [[nodiscard]] int32_t activeDevice() const { return active_device_; }
    // Whether the active device's layout is loaded.
    [[nodiscard]] bool hasDeviceDescription() const { return device_nib_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<TDDeviceNib>& deviceNib() const { return device_nib_; }
    [[nodiscard]] const DirtPlists& dirtPlists() const { return dirt_plists_; }
    // The active device's description, or null.
    [[nodiscard]] const cf::Dictionary* activeDeviceDescription() const;
    [[nodiscard]] uint16_t driverVersion() const { return driver_version_; }
    [[nodiscard]] uint8_t driverBetaVersion() const { return driver_beta_version_; }
    [[nodiscard]] const std::string& currentAppLabel() const { return current_app_label_; }
    [[nodiscard]] const std::string& currentAppName() const { return current_app_name_; }

    void didBackgroundActivate();
    bool didBackgroundDeactivate();
    void onConnectionEstablished();
    void energizeControlPanel();
    void setInControlPanel(bool in_control_panel);
    void onDeviceChange();
    void notifyDeviceChange();
    void notifyReload();

    // ---- Application set being edited ----
    void setDefaultAppset();
    void applyCurrentEditApp();
    void saveCurrentEditApp(const std::string& label, const std::string& appname);
    void changeCurrentEditApp(const std::string& label, const std::string& appname);

    // ---- Shared services ----
    [[nodiscard]] std::string loadTDString(std::string_view key) const override;
    [[nodiscard]] std::vector<std::string> loadTDStringArray(const std::vector<std::string>& keys) const;
    // The path of the bundle's image resource of that name (type "tiff" or "png"), or nothing.
    [[nodiscard]] std::optional<std::filesystem::path> loadTDImage(std::string_view name) const;
    // The font three strings describe: the key (the name; "1" is the system font), key + "Size" (points)
    // and key + "Bold" ("Y..." or "y..."). A string equal to its key is missing; no name gives none.
    [[nodiscard]] std::optional<ui::Font> loadTDFont(std::string_view key) const;
    // "keyHelpButtonFont", loaded on first use and kept.
    [[nodiscard]] std::optional<ui::Font> helpButtonFont();
    // There is no help viewer here: the request is written to standard error, naming the book
    // ("keyHelpBookName") and the anchor.
    void openHelpBook(std::string_view anchor = {}) const;
    static std::string versionString(uint16_t version, uint8_t stage, bool show_release);
    [[nodiscard]] std::string driverVersionString() const;
    [[nodiscard]] static std::string panelVersionString();
    [[nodiscard]] cf::Value getPrefsValueForKey(std::string_view key, bool is_global) const;
    void setPrefsValue(const cf::Value& value, std::string_view key, bool is_global);
    [[nodiscard]] WarningTexts warningTexts() const;

    // ---- Response kinds and the alert ----
    [[nodiscard]] const std::vector<TDResponse::Pointer>& responseList() const override {
        return response_list_;
    }
    bool runAlert(std::string_view message, std::string_view info, std::string_view ok) override;
    [[nodiscard]] sheets::ComCorvaneTDAlertSheet* alertSheet() const { return context_.alert_sheet; }

    // ---- Driver channel and agent ----
    bool establishDriverCommunication();
    void closeDriverConnection();
    [[nodiscard]] PaneDriver& driver() { return driver_; }
    [[nodiscard]] const ResponseEnvironment& responseEnvironment() const { return response_environment_; }
    int acquireBackgroundAppState();
    int findBackgroundApp(ae::ProcessSerialNumber& psn) const;
    int makeDriverAppleEvent(ae::AppleEvent& event, ae::AEEventID event_id) const;
    int sendDriverAppleEvent(const ae::AppleEvent& event, ae::AppleEvent& reply);
    int sendDriverAppleEventWithoutReply(const ae::AppleEvent& event);
    int writePrefs();
    int restoreDefaultPrefs(int16_t selector);
    void sendMenuExtraEvent(bool show);
    [[nodiscard]] bool backgroundAppTimerIsRunning() const;
    [[nodiscard]] int16_t timeSinceLaunchBackgroundApp() const { return time_since_launch_; }
    void setTimeSinceLaunchBackgroundApp(int16_t ticks) { time_since_launch_ = ticks; }
    void testDriverCommunications();
    bool launchBackgroundApp();
    bool addLoginItem();

    // The handlers of the agent's notifications.
    void handleUpdateMiceEvent();
    void handleChordEvent();
    void handleBackgroundActivatedEvent();
    // The short to reply with: 1 when the agent shall write its preferences now.
    int16_t handleBackgroundDeactivatedEvent();

private:
    void registerDriverAppleEvents();
    void cleanupDriverAppleEvents();
    void stop_launch_watch();
    void load_device_description(int32_t unique_id);
    int send_short_request(ae::AEEventID event_id, std::optional<int16_t> data, int16_t* answer);
    void post(const char* name);

    PaneContext context_;
    driverapi::DriverChannel channel_;
    PaneDriver driver_;
    ResponseEnvironment response_environment_;
    bool is_active_ = false;
    bool is_selected_ = false;
    bool is_in_control_panel_ = false;
    bool background_app_active_ = false;
    std::string current_app_label_;
    std::string current_app_name_;
    int32_t active_device_ = -1;
    int32_t warning_flags_ = WarningNoDriver;
    uint16_t driver_version_ = 0;
    uint8_t driver_beta_version_ = 0;
    DirtPlists dirt_plists_;
    settings::AgentLink agent_link_;
    int16_t time_since_launch_ = 0;
    bool handlers_installed_ = false;
    std::optional<std::optional<ui::Font>> help_button_font_;
    std::vector<TDResponse::Pointer> response_list_;
    // After the kinds: its pop-ups' menu items call them.
    std::shared_ptr<TDDeviceNib> device_nib_;
};

} // namespace corvane::mouse_pane
