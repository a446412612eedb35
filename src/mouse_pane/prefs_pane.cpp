/*
 * Connects the preferences pane to the mouse driver and its background agent, and tracks whether
 * the pane may steer the driver. Life-cycle calls (select, activate, agent activation) update
 * three flags, and only when the pane is active, selected, the agent is active and `isConnected`
 * holds does `energizeControlPanel` tell the driver the pane is in control. Connection state lives
 * in warning bits set by `establishDriverCommunication`, which a launch watch re-runs until the
 * agent answers. Requests to the agent are built by `makeDriverAppleEvent` and sent through the
 * agent link; four agent events are answered by handlers installed on the transport. Strings,
 * fonts and images come from the bundle, with an unchanged key treated as a missing text.
 */
#include "mouse_pane/prefs_pane.h"

#include "mouse_pane/response_kinds.h"
#include "protocols/mouse_events.h"
#include "settings/pane_preferences.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace corvane::mouse_pane {

namespace dr = driverapi;
namespace mouse = protocols::mouse;
using ae::AppleEvent;

namespace {

// Global preference read by `onDeviceChange`; when it holds an integer it replaces the detected
// device id.
constexpr char kOverrideUniqueIDKey[] = "OverrideUniqueID";

// "%@" placeholders filled in order, as the strings table writes them.
std::string fill_placeholders(std::string format, const std::vector<std::string>& arguments) {
    // Example: "Pane %@, driver %@" with {"1.2", "1.3"} gives "Pane 1.2, driver 1.3"; placeholders
    // beyond the arguments are dropped, and a '%' not followed by '@' is copied as is.
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < arguments.size())
                out += arguments[next++];
            // Skips the '@' so the pair is consumed as one placeholder.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace

// The response environment hands the response kinds the driver wrapper and this pane; the string
// loader lambda lets the agent link fetch localized texts through `loadTDString`.
TDPrefsPane::TDPrefsPane(PaneContext context)
    : context_(context), channel_(*context.driver_services),
      driver_(channel_), response_environment_{&driver_, context.keys, this}, is_active_(context.host_active),
      agent_link_({context.loop, context.transport, context.launcher, context.bundle}, mouse::kAgentSignature,
                  "TrackDeck.prefPane", [this](std::string_view key) { return loadTDString(key); }) {
    response_list_ = make_response_kinds(response_environment_);
    if (context_.install_event_handlers)
        registerDriverAppleEvents();
    // The device descriptions beside the agent in the Support folder.
    if (context_.bundle != nullptr)
        dirt_plists_ = load_dirt_plists(context_.bundle->resources_dir() / loadTDString("keySupportFolder"));
}

// The launch watch and the installed handlers both call back into `this`, so they are stopped and
// removed here before the pane goes away.
TDPrefsPane::~TDPrefsPane() {
    stop_launch_watch();
    closeDriverConnection();
    cleanupDriverAppleEvents();
}

// ---- Life cycle ----

void TDPrefsPane::mainViewDidLoad() {
    // On failure `onDeviceChange` still runs so the warnings and device view reflect the missing
    // connection.
    if (establishDriverCommunication())
        onConnectionEstablished();
    else
        onDeviceChange();
}

// The default application set is chosen on every selection, but the driver is only told the pane
// is in control when activation and the agent both allow it.
void TDPrefsPane::didSelect() {
    is_selected_ = true;
    if (!isConnected())
        return;
    setDefaultAppset();
    if (is_active_ && background_app_active_)
        energizeControlPanel();
}

// Leaving the pane releases control and asks the agent to write the preferences, but only while
// the agent is active and the connection is up.
void TDPrefsPane::didUnselect() {
    is_selected_ = false;
    if (!background_app_active_ || !isConnected())
        return;
    if (is_active_)
        setInControlPanel(false);
    (void)writePrefs();
}

void TDPrefsPane::onActivate() {
    is_active_ = true;
    if (background_app_active_ && is_selected_ && isConnected())
        energizeControlPanel();
}

void TDPrefsPane::onDeactivate() {
    is_active_ = false;
    if (background_app_active_ && is_selected_ && isConnected())
        setInControlPanel(false);
}

// Releases control at quit through the same path as deactivation; nothing happens unless the pane
// was both active and selected.
void TDPrefsPane::onWillTerminate() {
    if (is_active_ && is_selected_)
        onDeactivate();
}

// ---- State ----

bool TDPrefsPane::isConnected() const {
    // A missing pointing device does not count against the connection; only the four driver and
    // agent warnings do.
    return !isWarning(WarningNoDriver | WarningWaitingForBackground | WarningNoBackgroundApp |
                      WarningIncorrectVersion);
}

void TDPrefsPane::didBackgroundActivate() {
    background_app_active_ = true;
    if (is_active_ && is_selected_ && isConnected())
        energizeControlPanel();
}

// Returns true only when the pane was selected and connected; the agent receives this as its 1 or
// 0 answer.
bool TDPrefsPane::didBackgroundDeactivate() {
    background_app_active_ = false;
    if (!is_selected_ || !isConnected())
        return false;
    if (is_active_)
        setInControlPanel(false);
    return true;
}

// Control is taken briefly so the edit app can be applied and the device reread, then given back
// unless the pane is active, selected and the agent is active.
void TDPrefsPane::onConnectionEstablished() {
    setInControlPanel(true);
    setDefaultAppset();
    applyCurrentEditApp();
    onDeviceChange();
    if (!(is_active_ && is_selected_ && background_app_active_))
        setInControlPanel(false);
}

void TDPrefsPane::energizeControlPanel() {
    setInControlPanel(true);
    applyCurrentEditApp();
    notifyReload();
}

// Skips the driver call when the state would not change, so repeated life-cycle events send at
// most one message.
void TDPrefsPane::setInControlPanel(bool in_control_panel) {
    if (in_control_panel == is_in_control_panel_)
        return;
    driver_.driverInControlPanel(in_control_panel);
    is_in_control_panel_ = in_control_panel;
}

const cf::Dictionary* TDPrefsPane::activeDeviceDescription() const {
    return find_dirt_device(dirt_plists_, active_device_);
}

// Keeps the current device view when the description has no layout name; otherwise the old view is
// dropped first, so a failed load leaves no view at all.
void TDPrefsPane::load_device_description(int32_t unique_id) {
    const cf::Dictionary* description = find_dirt_device(dirt_plists_, unique_id);
    const cf::Value layout = find_dirt_key(description, kButtonLayoutKey);
    const std::string* layout_name = layout.as_string();
    if (layout_name == nullptr)
        return; // the current layout stays
    device_nib_.reset();
    if (!dirt_plists_.bundle)
        return;
    auto nib =
        load_device_nib(*dirt_plists_.bundle, *layout_name, response_environment_,
                        dirt_device_name(dirt_plists_, description).value_or(""), context_.notifications);
    // A load failure is only logged; `onDeviceChange` then sees no device view and sets the
    // no-device warning.
    if (!nib.ok()) {
        std::fprintf(stderr, "TrackDeck.prefPane: %s\n", nib.error().context().c_str());
        return;
    }
    device_nib_ = std::move(*nib);
}

void TDPrefsPane::onDeviceChange() {
    // Stays 0 when not connected or when the driver reports no mouse info.
    int32_t candidate = 0;
    if (isConnected()) {
        dr::mouse_version_info info;
        info.size = dr::mouse_version_info::kSize;
        if (driver_.driverGetMouseInfo(info) > 0) {
            // Picks the largest unique id among the valid mice; for ids 3 and 7 the candidate is
            // 7.
            uint32_t largest = 0;
            for (std::size_t i = 0; i < info.valid_mice(); ++i)
                largest = std::max(largest, info.mice[i].unique_id);
            candidate = static_cast<int32_t>(largest);
        }
    }
    // The override only applies once some device was found, so it cannot invent a device when none
    // is attached.
    if (candidate != 0) {
        const cf::Value override_id = getPrefsValueForKey(kOverrideUniqueIDKey, true);
        if (const auto number = override_id.as_integer())
            candidate = static_cast<int32_t>(*number);
    }
    // An unchanged nonzero device returns early without notifications; a zero candidate always
    // falls through so the warning is refreshed.
    if (candidate == active_device_ && candidate != 0)
        return;
    active_device_ = candidate;
    if (candidate != 0)
        load_device_description(candidate);
    // The warning clears only when a device view loaded and the id is positive, so an override id
    // of 0 or below keeps it set.
    if (device_nib_ && active_device_ > 0)
        clearWarning(WarningNoPointingDevice);
    else
        setWarning(WarningNoPointingDevice);
    notifyDeviceChange();
    notifyReload();
}

void TDPrefsPane::post(const char* name) {
    if (context_.notifications != nullptr)
        context_.notifications->post(name, this);
}

void TDPrefsPane::notifyDeviceChange() {
    post(kDeviceChangeNotification);
}

void TDPrefsPane::notifyReload() {
    if (isConnected())
        post(kReloadNotification);
}

// ---- Application set ----

void TDPrefsPane::setDefaultAppset() {
    std::string label;
    std::string name;
    // A result other than 1 falls back to empty strings, which stand for the driver's default set.
    if (driver_.driverGetAppName(0, label, name) == 1)
        saveCurrentEditApp(label, name);
    else
        saveCurrentEditApp("", ""); // the driver's default set
}

// The stored app is sent to the driver only while the agent is active; otherwise it waits for
// `energizeControlPanel` or `onConnectionEstablished`.
void TDPrefsPane::applyCurrentEditApp() {
    if (background_app_active_)
        driver_.driverCurrentEditApp(current_app_label_, current_app_name_);
}

void TDPrefsPane::saveCurrentEditApp(const std::string& label, const std::string& appname) {
    current_app_label_ = label;
    current_app_name_ = appname;
}

void TDPrefsPane::changeCurrentEditApp(const std::string& label, const std::string& appname) {
    saveCurrentEditApp(label, appname);
    applyCurrentEditApp();
}

// ---- Shared services ----

std::string TDPrefsPane::loadTDString(std::string_view key) const {
    // Without a bundle the key itself comes back, which callers comparing against the key treat as
    // a missing text.
    if (context_.bundle == nullptr)
        return std::string(key);
    return context_.bundle->localized_string(key, kStringsTable);
}

std::vector<std::string> TDPrefsPane::loadTDStringArray(const std::vector<std::string>& keys) const {
    std::vector<std::string> texts;
    for (const std::string& key : keys)
        texts.push_back(loadTDString(key));
    return texts;
}

std::optional<std::filesystem::path> TDPrefsPane::loadTDImage(std::string_view name) const {
    if (context_.bundle == nullptr)
        return std::nullopt;
    // Looks for a TIFF first and falls back to PNG; nullopt when neither resource exists.
    for (const char* type : {"tiff", "png"}) {
        auto path = context_.bundle->resource_path(name, type);
        if (path.ok())
            return *path;
    }
    return std::nullopt;
}

std::optional<ui::Font> TDPrefsPane::loadTDFont(std::string_view key) const {
    const std::string name = loadTDString(key);
    // No font when the name text is empty or the key came back unchanged.
    if (name.empty() || name == key)
        return std::nullopt;
    const std::string size_key = std::string(key) + "Size";
    const std::string size_text = loadTDString(size_key);
    // A missing size text gives size 0; otherwise the text is parsed as a number, so "12" gives
    // 12.0.
    const double size = size_text == size_key ? 0.0 : std::strtod(size_text.c_str(), nullptr);
    const std::string bold_key = std::string(key) + "Bold";
    const std::string bold_text = loadTDString(bold_key);
    const bool bold =
        bold_text != bold_key && !bold_text.empty() && (bold_text[0] == 'Y' || bold_text[0] == 'y');
    // A name that parses as the integer 1 selects the system font at the given size instead of a
    // named font.
    if (std::strtol(name.c_str(), nullptr, 10) == 1)
        return ui::Font::system(size).with_bold(bold);
    return ui::Font::named(name, size).with_bold(bold);
}

// Looks up the font only while nothing is stored yet, then returns the stored result.
std::optional<ui::Font> TDPrefsPane::helpButtonFont() {
    if (!help_button_font_)
        help_button_font_ = loadTDFont("keyHelpButtonFont");
    return *help_button_font_;
}

void TDPrefsPane::openHelpBook(std::string_view anchor) const {
    const std::string book = loadTDString("keyHelpBookName");
    // Only logs the book name and anchor to standard error; no viewer is opened.
    std::fprintf(stderr, "TrackDeck.prefPane: no help viewer; help book \"%s\"%s%.*s not opened\n",
                 book.c_str(), anchor.empty() ? "" : " at ", static_cast<int>(anchor.size()), anchor.data());
}

// Returns false when there is no alert sheet; true means the alert was started, not that the user
// answered.
bool TDPrefsPane::runAlert(std::string_view message, std::string_view info, std::string_view ok) {
    sheets::ComCorvaneTDAlertSheet* alert = context_.alert_sheet;
    if (alert == nullptr)
        return false;
    alert->set_alert_text(message, info, std::string(ok), std::nullopt, std::nullopt);
    alert->start_sheet_and_respond({});
    return true;
}

// Major is the high byte, minor and fix are the next two nibbles; the stage's top two bits pick
// the letter and its low six bits the number.
std::string TDPrefsPane::versionString(uint16_t version, uint8_t stage, bool show_release) {
    const int major = version >> 8;
    const int minor = (version >> 4) & 0xF;
    const int fix = version & 0xF;
    const int number = stage & 0x3F;
    char letter = 0;
    // Example: version 0x0123 with stage 0x85 gives major 1, minor 2, fix 3, letter 'a' and number
    // 5.
    switch (stage & 0xC0) {
    case 0x40:
        letter = 'd';
        break;
    case 0x80:
        letter = 'a';
        break;
    case 0xC0:
        letter = 'b';
        break;
    default:
        letter = show_release ? 'r' : 0;
        break;
    }
    char text[64];
    // With fix 0 the fix is omitted, so version 0x0120 with stage 0x85 prints "1.2a5", and without
    // a letter just "1.2".
    if (fix == 0) {
        if (letter != 0)
            std::snprintf(text, sizeof text, "%d.%d%c%d", major, minor, letter, number);
        else
            std::snprintf(text, sizeof text, "%d.%d", major, minor);
    } else if (letter == 'd') {
        // The development form prints the revision straight after the minor number.
        std::snprintf(text, sizeof text, "%d.%d%.dd%d", major, minor, fix, number);
    } else if (letter != 0) {
        // The example above prints "1.2.3a5".
        std::snprintf(text, sizeof text, "%d.%d.%d%c%d", major, minor, fix, letter, number);
    } else {
        std::snprintf(text, sizeof text, "%d.%d%d", major, minor, fix);
    }
    return text;
}

std::string TDPrefsPane::driverVersionString() const {
    return versionString(driver_version_, driver_beta_version_, true);
}

std::string TDPrefsPane::panelVersionString() {
    return versionString(kPaneVersion, kPaneStage, true);
}

cf::Value TDPrefsPane::getPrefsValueForKey(std::string_view key, bool is_global) const {
    return settings::pane_preference_value(context_.preferences, kPaneDomain, key, is_global);
}

void TDPrefsPane::setPrefsValue(const cf::Value& value, std::string_view key, bool is_global) {
    settings::set_pane_preference_value(context_.preferences, kPaneDomain, value, key, is_global);
}

WarningTexts TDPrefsPane::warningTexts() const {
    struct Entry {
        int32_t bit;
        const char* title;
        const char* info;
    };
    static constexpr Entry kPriority[] = {
        {WarningNoDriver, "keyWarningNoDriver", "keyWarningNoDriverInfo"},
        {WarningIncorrectVersion, "keyWarningIncorrectVersion", "keyWarningIncorrectVersionInfo"},
        {WarningNoBackgroundApp, "keyWarningNoBackgroundApp", "keyWarningNoBackgroundAppInfo"},
        {WarningWaitingForBackground, "keyWarningWaitingForBackground", "keyWarningWaitingForBackgroundInfo"},
        {WarningNoPointingDevice, "keyWarningNoPointingDevice", "keyWarningNoPointingDeviceInfo"},
    };
    // Entries are checked in priority order and only the first set warning is reported.
    WarningTexts texts;
    for (const Entry& entry : kPriority) {
        if (!isWarning(entry.bit))
            continue;
        std::string title = loadTDString(entry.title);
        std::string info = loadTDString(entry.info);
        // When both texts of the first set warning are missing, the result stays not shown rather
        // than falling through to a lower-priority warning.
        if (title == entry.title && info == entry.info)
            return texts;
        // The version warning's info text gets the pane version and then the driver version in its
        // two placeholders.
        if (entry.bit == WarningIncorrectVersion)
            info = fill_placeholders(info, {panelVersionString(), driverVersionString()});
        texts.title = std::move(title);
        texts.info = std::move(info);
        texts.shown = true;
        return texts;
    }
    return texts;
}

// ---- Driver channel and agent ----

bool TDPrefsPane::establishDriverCommunication() {
    // The no-driver warning is set first and only cleared after the driver answers with at least
    // one mouse.
    setWarning(WarningNoDriver);
    if (channel_.ConnectToDriver() != 1)
        return false;

    dr::mouse_version_info info;
    info.size = dr::mouse_version_info::kSize;
    // If the driver gives no info or reports no mice, the no-driver warning stays set but the
    // agent is still checked below.
    if (driver_.driverGetMouseInfo(info) > 0 && info.num_mice > 0) {
        clearWarning(WarningNoDriver);
        driver_version_ = info.version;
        driver_beta_version_ = info.stage;
        // Any difference in version or stage stops here with the version warning set, so
        // `isConnected` is false.
        if (driver_version_ != kPaneVersion || driver_beta_version_ != kPaneStage) {
            setWarning(WarningIncorrectVersion);
            return false;
        }
        clearWarning(WarningIncorrectVersion);
    }

    setWarning(WarningNoBackgroundApp);
    // A zero result means the agent answered; the launch watch is no longer needed.
    if (acquireBackgroundAppState() == 0) {
        clearWarning(WarningNoBackgroundApp | WarningWaitingForBackground);
        stop_launch_watch();
        return true;
    }

    // The first failure registers the login item and launches the agent, whose watch re-runs this
    // method through `testDriverCommunications`.
    if (!backgroundAppTimerIsRunning()) {
        (void)addLoginItem();
        launchBackgroundApp();
        return false;
    }

    // Once the watch has run more than `kLaunchWatchTicks` times the wait is abandoned and the
    // no-agent warning replaces the waiting one.
    if (time_since_launch_ > kLaunchWatchTicks) {
        setWarning(WarningNoBackgroundApp);
        clearWarning(WarningWaitingForBackground);
        stop_launch_watch();
        return false;
    }
    // Counts one more watch tick while the agent is still expected.
    ++time_since_launch_;
    setWarning(WarningWaitingForBackground);
    clearWarning(WarningNoBackgroundApp);
    return false;
}

void TDPrefsPane::closeDriverConnection() {
    channel_.DisconnectFromDriver();
}

void TDPrefsPane::stop_launch_watch() {
    agent_link_.stop_launch_watch();
}

bool TDPrefsPane::backgroundAppTimerIsRunning() const {
    return agent_link_.launch_watch_running();
}

void TDPrefsPane::testDriverCommunications() {
    if (establishDriverCommunication())
        onConnectionEstablished();
    else
        onDeviceChange();
}

bool TDPrefsPane::launchBackgroundApp() {
    // Fails without a run loop or when the agent cannot be launched; on success the tick counter
    // restarts at 0 for the watch started below.
    if (context_.loop == nullptr || !agent_link_.launch_agent())
        return false;
    setWarning(WarningWaitingForBackground);
    clearWarning(WarningNoBackgroundApp);
    time_since_launch_ = 0;
    return agent_link_.start_launch_watch([this] { testDriverCommunications(); });
}

bool TDPrefsPane::addLoginItem() {
    agent_link_.add_login_item();
    return false;
}

int TDPrefsPane::findBackgroundApp(ae::ProcessSerialNumber& psn) const {
    return agent_link_.find_agent(psn);
}

int TDPrefsPane::makeDriverAppleEvent(AppleEvent& event, ae::AEEventID event_id) const {
    // While the versions differ, every request except the mouse-info query is refused with -1.
    if (isWarning(WarningIncorrectVersion) && event_id != mouse::kGetMouseInfoEvent)
        return -1;
    ae::ProcessSerialNumber psn;
    // A nonzero result from the agent lookup is passed back unchanged and no event is built.
    if (const int found = findBackgroundApp(psn); found != 0)
        return found;
    event = AppleEvent::make(mouse::kEventClass, event_id, psn);
    return 0;
}

int TDPrefsPane::sendDriverAppleEvent(const AppleEvent& event, AppleEvent& reply) {
    return agent_link_.send(event, reply);
}

int TDPrefsPane::sendDriverAppleEventWithoutReply(const AppleEvent& event) {
    return agent_link_.send_without_reply(event);
}

// Each step returns its own error: building, adding the optional data, sending, then the reply's
// error number and a missing int16 answer; `answer` is only written on full success.
int TDPrefsPane::send_short_request(ae::AEEventID event_id, std::optional<int16_t> data, int16_t* answer) {
    AppleEvent event;
    if (const int made = makeDriverAppleEvent(event, event_id); made != 0)
        return made;
    if (data) {
        if (auto put = event.put_param(mouse::kDataKeyword, ae::Descriptor::int16(*data)); !put.ok())
            return put.code();
    }
    AppleEvent reply;
    if (const int sent = sendDriverAppleEvent(event, reply); sent != 0)
        return sent;
    if (const int32_t error = reply.error_number(); error != 0)
        return error;
    auto value = reply.get_int16(ae::kKeyDirectObject);
    if (!value.ok())
        return value.code();
    *answer = *value;
    return 0;
}

int TDPrefsPane::acquireBackgroundAppState() {
    int16_t value = 0;
    const int result = send_short_request(mouse::kGetBackgroundAppActiveEvent, std::nullopt, &value);
    if (result != 0)
        return result;
    // The active flag changes only when the agent answered; on error it keeps its previous value.
    background_app_active_ = value != 0;
    return 0;
}

int TDPrefsPane::writePrefs() {
    int16_t value = 0;
    const int result = send_short_request(mouse::kWritePrefsEvent, std::nullopt, &value);
    if (result != 0)
        return result;
    // The agent answers nonzero on success, which is turned into 0 here; a zero answer becomes 1.
    return value != 0 ? 0 : 1;
}

int TDPrefsPane::restoreDefaultPrefs(int16_t selector) {
    int16_t value = 0;
    const int result = send_short_request(mouse::kRestoreDefaultPrefsEvent, selector, &value);
    if (result != 0)
        return result;
    return value != 0 ? 0 : 1;
}

void TDPrefsPane::sendMenuExtraEvent(bool show) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, mouse::kMenuExtraEvent) != 0)
        return;
    if (!event.put_param(mouse::kDataKeyword, ae::Descriptor::int16(show ? 1 : 0)).ok())
        return;
    (void)sendDriverAppleEventWithoutReply(event);
}

// ---- Events from the agent ----

void TDPrefsPane::handleUpdateMiceEvent() {
    onDeviceChange();
}

void TDPrefsPane::handleChordEvent() {
    post(kChordNotification);
}

void TDPrefsPane::handleBackgroundActivatedEvent() {
    didBackgroundActivate();
}

int16_t TDPrefsPane::handleBackgroundDeactivatedEvent() {
    return didBackgroundDeactivate() ? 1 : 0;
}

void TDPrefsPane::registerDriverAppleEvents() {
    if (context_.transport == nullptr)
        return;
    ae::HandlerTable& handlers = context_.transport->handlers();
    // Wraps a no-argument member function as a handler that ignores the event and reply and
    // returns 0.
    const auto simple = [this](void (TDPrefsPane::*handler)()) {
        return [this, handler](const AppleEvent&, AppleEvent&) -> int32_t {
            (this->*handler)();
            return 0;
        };
    };
    bool ok =
        handlers
            .install(mouse::kEventClass, mouse::kUpdateMiceEvent, simple(&TDPrefsPane::handleUpdateMiceEvent))
            .ok();
    ok = handlers.install(mouse::kEventClass, mouse::kChordEvent, simple(&TDPrefsPane::handleChordEvent))
             .ok() &&
         ok;
    ok = handlers
             .install(mouse::kEventClass, mouse::kBackgroundActivatedEvent,
                      simple(&TDPrefsPane::handleBackgroundActivatedEvent))
             .ok() &&
         ok;
    ok = handlers
             .install(mouse::kEventClass, mouse::kBackgroundDeactivatedEvent,
                      [this](const AppleEvent&, AppleEvent& reply) -> int32_t {
                          const int16_t answer = handleBackgroundDeactivatedEvent();
                          (void)reply.put_param(ae::kKeyDirectObject, ae::Descriptor::int16(answer));
                          return 0;
                      })
             .ok() &&
         ok;
    // Marks the table so `cleanupDriverAppleEvents` removes the four event ids.
    handlers_installed_ = true;
    (void)ok;
}

void TDPrefsPane::cleanupDriverAppleEvents() {
    // Nothing to remove when registration never ran or there is no transport.
    if (!handlers_installed_ || context_.transport == nullptr)
        return;
    ae::HandlerTable& handlers = context_.transport->handlers();
    for (ae::AEEventID id : {mouse::kUpdateMiceEvent, mouse::kChordEvent, mouse::kBackgroundActivatedEvent,
                             mouse::kBackgroundDeactivatedEvent})
        (void)handlers.remove(mouse::kEventClass, id);
    handlers_installed_ = false;
}

} // namespace corvane::mouse_pane
