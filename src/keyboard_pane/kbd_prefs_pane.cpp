/*
 * Acts as the keyboard preferences pane's controller: it connects to the background agent, tracks
 * which keyboard is active, and wraps each agent request as an Apple event. Connection state lives
 * in a warning bitmask. isConnected is true unless the no-agent or waiting bit is set, and while
 * the version-mismatch bit is set every request but keyboard info is refused. At load and on each
 * launch-watch tick, establishDriverCommunication finds or launches the agent. onDeviceChange then
 * fetches keyboard info, picks a keyboard ID, matches it against the device descriptions read at
 * construction, and posts a device-change notification.
 */
#include "keyboard_pane/kbd_prefs_pane.h"

#include "device_descriptions/device_descriptions.h"
#include "mouse_pane/prefs_pane.h"
#include "platform/workspace/alias.h"
#include "protocols/keyboard_events.h"
#include "settings/pane_preferences.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace corvane::keyboard_pane {

namespace kbd = protocols::keyboard;
using ae::AppleEvent;
using ae::Descriptor;

namespace {

// Global preference that, when present, replaces the keyboard ID taken from the agent's list.
constexpr char kOverrideKeyboardIDKey[] = "OverrideKeyboardID";
constexpr ae::AEEventID kRestoreDefaultPrefsEvent = base::fourcc("rdpf");
constexpr ae::AEKeyword kDataKeyword = base::fourcc("data");

// Value before the agent answers: zero size and zero interface version; no other field is set
// here.
kbd::keyboard_version_info zeroed_info() {
    kbd::keyboard_version_info info;
    info.info_size = 0;
    info.interface_version = 0;
    return info;
}

} // namespace

// Replaces each "%@" in turn with the next argument. Extra placeholders become nothing and extra
// arguments are ignored, e.g. "need %@, have %@" with {"2.0"} gives "need 2.0, have "; a '%' not
// followed by '@' is copied as is.
std::string fill_placeholders(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < arguments.size())
                out += arguments[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

KDPrefsPane::KDPrefsPane(PaneContext context)
    : context_(context), is_active_(context.host_active), keybd_info_(zeroed_info()),
      agent_link_({context.loop, context.transport, context.launcher, context.bundle}, kbd::kAgentSignature,
                  "KeyDeck.prefPane", [this](std::string_view key) { return loadCKPString(key); }) {
    if (context_.install_event_handlers)
        registerBkgdAppleEvents();
    // Descriptions are read at construction so they exist before any device change looks them up.
    loadDirtPlists();
}

KDPrefsPane::~KDPrefsPane() {
    // The watch is stopped first so no tick calls into a pane being destroyed; then the event
    // handler is removed.
    stop_launch_watch();
    cleanupBkgdAppleEvents();
}

// ---- Life cycle ----

void KDPrefsPane::mainViewDidLoad() {
    if (establishDriverCommunication())
        onConnectionEstablished();
    else
        onDeviceChange(); // shows "waiting" or "no agent"
}

void KDPrefsPane::didSelect() {
    // A reload is posted only when the pane is both selected and its host active, so selection and
    // activation each check the other flag.
    is_selected_ = true;
    if (is_active_ && isConnected())
        notifyReload();
}

void KDPrefsPane::didUnselect() {
    is_selected_ = false;
}

void KDPrefsPane::onActivate() {
    is_active_ = true;
    if (is_selected_ && isConnected())
        notifyReload();
}

void KDPrefsPane::onDeactivate() {
    is_active_ = false;
}

void KDPrefsPane::onWillTerminate() {
    // Termination counts as deactivation only while the pane is in use.
    if (is_active_ && is_selected_)
        onDeactivate();
}

// ---- State ----

bool KDPrefsPane::isConnected() const {
    return !isWarning(WarningNoBackgroundApp | WarningWaitingForBackground);
}

void KDPrefsPane::onConnectionEstablished() {
    onDeviceChange();
}

void KDPrefsPane::onDeviceChange() {
    // candidate stays 0 when the agent is not connected, the info request fails, or the versions
    // differ; that clears the device and sets the no-keyboard warning.
    int32_t candidate = 0;
    if (isConnected() && getKeyboardInfo(keybd_info_)) {
        if (keybd_info_.bkgd_version != kPaneVersion || keybd_info_.bkgd_beta_version != kPaneStage) {
            setWarning(WarningIncorrectVersion);
        } else {
            clearWarning(WarningIncorrectVersion);
            // num_kybds is clamped to 0..kMaxIds so a bad count cannot read past kbd_id_list; the
            // largest ID wins, e.g. {3, 17, 5} gives 17.
            const auto count = static_cast<std::size_t>(std::clamp<int>(
                keybd_info_.num_kybds, 0, static_cast<int>(kbd::keyboard_version_info::kMaxIds)));
            uint32_t largest = 0;
            for (std::size_t i = 0; i < count; ++i)
                largest = std::max(largest, keybd_info_.kbd_id_list[i]);
            candidate = static_cast<int32_t>(largest);
            // The override applies only when the agent listed a non-zero keyboard.
            if (candidate != 0) {
                if (const auto number = getPrefsValueForKey(kOverrideKeyboardIDKey, true).as_integer())
                    candidate = static_cast<int32_t>(*number);
            }
        }
    }
    // An unchanged non-zero device returns without reloading or notifying; a zero candidate always
    // goes through, so the warning and notification are refreshed.
    if (candidate == active_device_ && candidate != 0)
        return;
    active_device_ = candidate;
    bool loaded = false;
    if (candidate != 0)
        loaded = loadDirtNibWithKeyboardID(static_cast<uint32_t>(candidate));
    // A negative override ID, or one with no loadable layout, also leaves the no-keyboard warning
    // set.
    if (loaded && active_device_ > 0)
        clearWarning(WarningNoKeyboardDevice);
    else
        setWarning(WarningNoKeyboardDevice);
    notifyDeviceChange();
}

void KDPrefsPane::post(const char* name) {
    if (context_.notifications != nullptr)
        context_.notifications->post(name, this);
}

void KDPrefsPane::notifyDeviceChange() {
    post(kDeviceChangeNotification);
}

void KDPrefsPane::notifyReload() {
    // Nothing is posted while disconnected, so views are not asked to read settings the agent
    // cannot supply.
    if (isConnected())
        post(kReloadNotification);
}

// ---- Device descriptions ----

void KDPrefsPane::loadDirtPlists() {
    if (context_.bundle == nullptr)
        return;
    // Descriptions come from the KXDevices.kxdev bundle inside the localized support folder; if it
    // cannot be opened, the list stays empty.
    const auto support = context_.bundle->resources_dir() / loadCKPString("keySupportFolder");
    auto devices = cf::Bundle::create(support / "KXDevices.kxdev");
    if (!devices.ok())
        return;
    device_descriptions::enumerate_tddevices(
        *devices, device_descriptions::agent_file_filter,
        [this](const std::string& name, const cf::Dictionary& device) {
            const auto id = device.get("KeyboardID").as_integer();
            // An ID that is missing, negative or above UINT32_MAX skips that file with a message.
            if (!id || *id < 0 || *id > UINT32_MAX) {
                std::fprintf(stderr, "TrackDeck Preferences: Invalid device property list in file - %s\n",
                             name.c_str());
                return 0;
            }
            KeyboardDescription description;
            description.keyboard_id = static_cast<uint32_t>(*id);
            description.name = name;
            // A description without KeyboardLayoutNib is kept with an empty layout name, which
            // loadDirtNibWithKeyboardID later rejects.
            if (const auto* layout = device.get("KeyboardLayoutNib").as_string())
                description.layout_name = *layout;
            dirt_devices_.push_back(std::move(description));
            return 0;
        });
}

// Linear search; with duplicate IDs the description loaded first wins.
const KeyboardDescription* KDPrefsPane::findDirtDevice(uint32_t keyboard_id) const {
    for (const KeyboardDescription& device : dirt_devices_)
        if (device.keyboard_id == keyboard_id)
            return &device;
    return nullptr;
}

std::string KDPrefsPane::getDirtDeviceName() const {
    return device_nib_ ? device_nib_->name : std::string();
}

bool KDPrefsPane::loadDirtNibWithKeyboardID(uint32_t keyboard_id) {
    const KeyboardDescription* device = findDirtDevice(keyboard_id);
    // A device counts only when its layout name is set and the bundle holds a matching ".layout"
    // resource; otherwise the current device is cleared.
    if (device == nullptr || device->layout_name.empty() || context_.bundle == nullptr ||
        !context_.bundle->resource_path(device->layout_name, "layout").ok()) {
        device_nib_.reset();
        return false;
    }
    device_nib_ = *device;
    return true;
}

// ---- Shared services ----

std::string KDPrefsPane::loadCKPString(std::string_view key) const {
    if (context_.bundle == nullptr)
        return std::string(key);
    return context_.bundle->localized_string(key, kStringsTable);
}

std::optional<std::filesystem::path> KDPrefsPane::loadCKPImage(std::string_view name) const {
    if (context_.bundle == nullptr)
        return std::nullopt;
    // A TIFF resource is preferred over a PNG of the same name.
    for (const char* type : {"tiff", "png"}) {
        auto path = context_.bundle->resource_path(name, type);
        if (path.ok())
            return *path;
    }
    return std::nullopt;
}

std::string KDPrefsPane::versionString(uint16_t version, uint8_t stage, bool show_release) {
    return mouse_pane::TDPrefsPane::versionString(version, stage, show_release);
}

std::string KDPrefsPane::versionString(int which) const {
    // Selects the version fields: 1 driver, 2 bkgd, 3 td_driver, 4 base_driver, and any other
    // value the pane's own kPaneVersion and kPaneStage.
    switch (which) {
    case 1:
        return versionString(keybd_info_.driver_version, keybd_info_.driver_beta_version, true);
    case 2:
        return versionString(keybd_info_.bkgd_version, keybd_info_.bkgd_beta_version, true);
    case 3:
        return versionString(keybd_info_.td_driver_version, keybd_info_.td_driver_beta_version, true);
    case 4:
        return versionString(keybd_info_.base_driver_version, keybd_info_.base_driver_beta_version, true);
    default:
        return versionString(kPaneVersion, kPaneStage, true);
    }
}

cf::Value KDPrefsPane::getPrefsValueForKey(std::string_view key, bool is_global) const {
    return settings::pane_preference_value(context_.preferences, kPaneDomain, key, is_global);
}

void KDPrefsPane::setPrefsValue(const cf::Value& value, std::string_view key, bool is_global) {
    settings::set_pane_preference_value(context_.preferences, kPaneDomain, value, key, is_global);
}

WarningTexts KDPrefsPane::warningTexts() const {
    struct Entry {
        int32_t bit;
        const char* title;
        const char* info;
    };
    static constexpr Entry kPriority[] = {
        {WarningNoBackgroundApp, "keyWarningNoBackgroundApp", "keyWarningNoBackgroundAppInfo"},
        {WarningWaitingForBackground, "keyWarningWaitingForBackground", "keyWarningWaitingForBackgroundInfo"},
        {WarningIncorrectVersion, "keyWarningIncorrectVersion", "keyWarningIncorrectVersionInfo"},
        {WarningNoKeyboardDevice, "keyWarningNoKeyboardDevice", "keyWarningNoKeyboardDeviceInfo"},
    };
    WarningTexts texts;
    // Only the highest set bit in this order is reported. If both its strings come back equal to
    // their keys, nothing is shown and lower bits are not tried.
    for (const Entry& entry : kPriority) {
        if (!isWarning(entry.bit))
            continue;
        std::string title = loadCKPString(entry.title);
        std::string info = loadCKPString(entry.info);
        if (title == entry.title && info == entry.info)
            return texts;
        if (entry.bit == WarningIncorrectVersion)
            info = fill_placeholders(info, {versionString(0), versionString(2)});
        texts.title = std::move(title);
        texts.info = std::move(info);
        texts.shown = true;
        return texts;
    }
    return texts;
}

std::optional<std::string> KDPrefsPane::filePathFromAlias(std::span<const uint8_t> alias) {
    // A resolution failure gives nullopt, which updateSetting shows as a blank face.
    auto path = workspace::resolve_alias(alias);
    if (!path.ok())
        return std::nullopt;
    return path->string();
}

std::optional<std::vector<uint8_t>> KDPrefsPane::aliasFromFilePath(const std::string& path) {
    auto alias = workspace::make_alias(path);
    if (!alias.ok())
        return std::nullopt;
    return std::move(*alias);
}

// ---- Agent ----

bool KDPrefsPane::establishDriverCommunication() {
    // If the agent is found, all connection warnings clear and the watch stops. If it is absent
    // and no watch runs, a login item is requested and the agent launched. While the watch runs,
    // each tick counts up until kLaunchWatchTicks is exceeded, then gives up with the no-agent
    // warning.
    setWarning(WarningNoBackgroundApp);
    ae::ProcessSerialNumber psn;
    if (findBackgroundApp(psn) == 0) {
        clearWarning(WarningNoBackgroundApp | WarningWaitingForBackground);
        stop_launch_watch();
        return true;
    }
    if (!backgroundAppTimerIsRunning()) {
        (void)addLoginItem();
        if (!launchBackgroundApp())
            setWarning(WarningNoBackgroundApp);
        return false;
    }
    // time_since_launch_ starts at 0 and grows by one per tick, so giving up happens on the first
    // tick after it passes kLaunchWatchTicks.
    if (time_since_launch_ > kLaunchWatchTicks) {
        setWarning(WarningNoBackgroundApp);
        clearWarning(WarningWaitingForBackground);
        stop_launch_watch();
        return false;
    }
    ++time_since_launch_;
    setWarning(WarningWaitingForBackground);
    clearWarning(WarningNoBackgroundApp);
    return false;
}

void KDPrefsPane::stop_launch_watch() {
    agent_link_.stop_launch_watch();
}

bool KDPrefsPane::backgroundAppTimerIsRunning() const {
    return agent_link_.launch_watch_running();
}

void KDPrefsPane::testDriverCommunications() {
    if (establishDriverCommunication())
        onConnectionEstablished();
    else
        onDeviceChange();
}

bool KDPrefsPane::launchBackgroundApp() {
    // The watch timer needs the event loop; the counter is reset before it starts so each launch
    // gets the full wait.
    if (context_.loop == nullptr || !agent_link_.launch_agent())
        return false;
    setWarning(WarningWaitingForBackground);
    clearWarning(WarningNoBackgroundApp);
    time_since_launch_ = 0;
    return agent_link_.start_launch_watch([this] { testDriverCommunications(); });
}

bool KDPrefsPane::addLoginItem() {
    // The result of adding the login item is not reported; this always returns false, and the
    // caller ignores it.
    agent_link_.add_login_item();
    return false;
}

int KDPrefsPane::findBackgroundApp(ae::ProcessSerialNumber& psn) const {
    return agent_link_.find_agent(psn);
}

int KDPrefsPane::makeDriverAppleEvent(AppleEvent& event, ae::AEEventID event_id) const {
    // While the version mismatch is flagged only the keyboard-info request can be built, so
    // onDeviceChange can still see a corrected agent; others fail with -1, and a lookup failure's
    // code passes through.
    if (isWarning(WarningIncorrectVersion) && event_id != kbd::kGetKeyboardInfoEvent)
        return -1;
    ae::ProcessSerialNumber psn;
    if (const int found = findBackgroundApp(psn); found != 0)
        return found;
    event = AppleEvent::make(kbd::kEventClass, event_id, psn);
    return 0;
}

int KDPrefsPane::sendDriverAppleEvent(const AppleEvent& event, AppleEvent& reply) {
    return agent_link_.send(event, reply);
}

int KDPrefsPane::sendDriverAppleEventWithoutReply(const AppleEvent& event) {
    return agent_link_.send_without_reply(event);
}

void KDPrefsPane::handleUpdateKeyboardEvent() {
    // The agent's update-keyboards event reruns device selection.
    onDeviceChange();
}

void KDPrefsPane::registerBkgdAppleEvents() {
    if (context_.transport == nullptr)
        return;
    // handlers_installed_ records success so that cleanup removes only a handler this pane
    // installed.
    handlers_installed_ = context_.transport->handlers()
                              .install(kbd::kEventClass, kbd::kUpdateKeyboardsEvent,
                                       [this](const AppleEvent&, AppleEvent&) -> int32_t {
                                           handleUpdateKeyboardEvent();
                                           return 0;
                                       })
                              .ok();
}

void KDPrefsPane::cleanupBkgdAppleEvents() {
    if (!handlers_installed_ || context_.transport == nullptr)
        return;
    (void)context_.transport->handlers().remove(kbd::kEventClass, kbd::kUpdateKeyboardsEvent);
    handlers_installed_ = false;
}

// ---- Agent requests ----

int KDPrefsPane::send_and_answer(AppleEvent& event, AppleEvent& reply, int16_t* answer) {
    // Returns the first non-zero of the send status, the reply's error number and the
    // direct-object read code; only on full success is *answer written, so answer must not be
    // null.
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

int KDPrefsPane::send_set(ae::AEEventID event_id, ae::AEKeyword keyword, Descriptor value,
                          std::optional<int16_t> key) {
    AppleEvent event;
    if (const int made = makeDriverAppleEvent(event, event_id); made != 0)
        return made;
    // The key ID is added only for per-key settings; the scroll-speed and F-Lock setters pass
    // none.
    if (key) {
        if (auto put = event.put_param(kbd::kKeyIdKeyword, Descriptor::int16(*key)); !put.ok())
            return put.code();
    }
    if (auto put = event.put_param(keyword, std::move(value)); !put.ok())
        return put.code();
    AppleEvent reply;
    int16_t answer = 0;
    if (const int result = send_and_answer(event, reply, &answer); result != 0)
        return result;
    // The agent's direct-object answer is returned as is, and callers treat 0 as accepted.
    return answer;
}

bool KDPrefsPane::getKeyboardInfo(kbd::keyboard_version_info& info) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetKeyboardInfoEvent) != 0)
        return false;
    AppleEvent reply;
    int16_t answer = 0;
    // The direct-object answer is fetched but not checked here; only transport and reply errors
    // fail the call.
    if (send_and_answer(event, reply, &answer) != 0)
        return false;
    // A record shorter than its size counts as absent.
    if (auto bytes = reply.get_bytes(kbd::kKeyboardInfoKeyword);
        bytes.ok() && bytes->size() >= kbd::kKeyboardInfoSize) {
        // Exactly kKeyboardInfoSize bytes are decoded and any extra is ignored. A missing, short
        // or undecodable record leaves info as it was and still returns true.
        if (auto decoded = kbd::keyboard_version_info::decode(
                std::span<const uint8_t>(bytes->data(), kbd::kKeyboardInfoSize)))
            info = *decoded;
    }
    return true;
}

bool KDPrefsPane::getKeyboardDeviceInfo(std::array<uint8_t, 20>& info, int16_t index) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetKeyboardDeviceInfoEvent) != 0)
        return false;
    if (!event.put_param(kbd::kDeviceIndexKeyword, Descriptor::int16(index)).ok())
        return false;
    AppleEvent reply;
    int16_t answer = 0;
    if (send_and_answer(event, reply, &answer) != 0)
        return false;
    // The first 20 bytes are copied when at least that many came back; a shorter block leaves info
    // untouched while still returning true.
    if (auto bytes = reply.get_bytes(kbd::kDeviceInfoKeyword); bytes.ok() && bytes->size() >= info.size())
        std::memcpy(info.data(), bytes->data(), info.size());
    return true;
}

int KDPrefsPane::setKeyActionURL(const std::string& url, int16_t key) {
    std::vector<uint8_t> bytes(url.begin(), url.end());
    // Sent NUL-terminated, e.g. "a.b" goes out as 4 bytes.
    bytes.push_back(0);
    return send_set(kbd::kSetKeyURLEvent, kbd::kURLKeyword, Descriptor::raw(std::move(bytes)), key);
}

std::optional<std::string> KDPrefsPane::getKeyActionURL(int16_t key) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetKeyURLEvent) != 0 ||
        !event.put_param(kbd::kKeyIdKeyword, Descriptor::int16(key)).ok())
        return std::nullopt;
    AppleEvent reply;
    int16_t answer = 0;
    if (send_and_answer(event, reply, &answer) != 0)
        return std::nullopt;
    auto bytes = reply.get_bytes(kbd::kURLKeyword);
    // nullopt means the request failed, while a reply without the URL parameter gives an empty
    // string.
    if (!bytes.ok())
        return std::string();
    // Up to the terminator, and never past the parameter's own size.
    const auto end = std::find(bytes->begin(), bytes->end(), uint8_t{0});
    return std::string(bytes->begin(), end);
}

int KDPrefsPane::setKeyActionFile(std::span<const uint8_t> alias, int16_t key) {
    return send_set(kbd::kSetKeyFileEvent, kbd::kFileAliasKeyword,
                    Descriptor::raw(std::vector<uint8_t>(alias.begin(), alias.end())), key);
}

std::optional<std::vector<uint8_t>> KDPrefsPane::getKeyActionFile(int16_t key) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetKeyFileEvent) != 0 ||
        !event.put_param(kbd::kKeyIdKeyword, Descriptor::int16(key)).ok())
        return std::nullopt;
    AppleEvent reply;
    int16_t answer = 0;
    if (send_and_answer(event, reply, &answer) != 0)
        return std::nullopt;
    auto bytes = reply.get_bytes(kbd::kFileAliasKeyword);
    // As for URLs, a reply without an alias gives an empty vector rather than nullopt.
    if (!bytes.ok())
        return std::vector<uint8_t>();
    return std::move(*bytes);
}

int KDPrefsPane::setKeyActionType(int16_t type, int16_t key) {
    return send_set(kbd::kSetKeyTypeEvent, kbd::kActionTypeKeyword, Descriptor::int16(type), key);
}

int16_t KDPrefsPane::getKeyActionType(int16_t key) {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetKeyTypeEvent) != 0 ||
        !event.put_param(kbd::kKeyIdKeyword, Descriptor::int16(key)).ok())
        return -1;
    AppleEvent reply;
    int16_t answer = 0;
    // Unlike send_set, a non-zero direct-object answer counts as failure here, giving -1.
    if (send_and_answer(event, reply, &answer) != 0 || answer != 0)
        return -1;
    auto type = reply.get_int16(kbd::kActionTypeKeyword);
    return type.ok() ? *type : int16_t{-1};
}

int KDPrefsPane::setScrollSpeed(int32_t speed) {
    return send_set(kbd::kSetScrollSpeedEvent, kbd::kScrollSpeedKeyword, Descriptor::int32(speed),
                    std::nullopt);
}

int32_t KDPrefsPane::getScrollSpeed() {
    AppleEvent event;
    if (makeDriverAppleEvent(event, kbd::kGetScrollSpeedEvent) != 0)
        return 1;
    AppleEvent reply;
    // Any failure gives speed 1; this request reads no direct-object answer.
    if (sendDriverAppleEvent(event, reply) != 0 || reply.error_number() != 0)
        return 1;
    auto speed = reply.get_int32(kbd::kScrollSpeedKeyword);
    return speed.ok() ? *speed : 1;
}

int KDPrefsPane::setFLockEnabledAtStart(bool on) {
    // The flag goes to the agent as a 16-bit 1 or 0.
    return send_set(kbd::kSetFLockAtStartupEvent, kbd::kFLockKeyword, Descriptor::int16(on ? 1 : 0),
                    std::nullopt);
}

bool KDPrefsPane::getFLockEnabledAtStart() {
    AppleEvent event;
    // Any failure reports F-Lock as enabled at start.
    if (makeDriverAppleEvent(event, kbd::kGetFLockAtStartupEvent) != 0)
        return true;
    AppleEvent reply;
    if (sendDriverAppleEvent(event, reply) != 0 || reply.error_number() != 0)
        return true;
    auto value = reply.get_int16(kbd::kFLockKeyword);
    return value.ok() ? *value != 0 : true;
}

int KDPrefsPane::restoreDefaultPrefs(int16_t selector) {
    AppleEvent event;
    if (const int made = makeDriverAppleEvent(event, kRestoreDefaultPrefsEvent); made != 0)
        return made;
    if (auto put = event.put_param(kDataKeyword, Descriptor::int16(selector)); !put.ok())
        return put.code();
    AppleEvent reply;
    int16_t answer = 0;
    if (const int result = send_and_answer(event, reply, &answer); result != 0)
        return result;
    // The agent's answer is inverted: non-zero becomes 0 and zero becomes 1, while build,
    // parameter and transport errors pass through as their own codes.
    return answer != 0 ? 0 : 1;
}

} // namespace corvane::keyboard_pane
