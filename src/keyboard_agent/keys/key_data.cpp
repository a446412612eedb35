/*
 * Keeps state.keys, the preferences and the driver in step. init_key_data sets defaults first:
 * keys 0 to 3 get URLs from localized strings, key 4 is eject and key 5 is swap scroll. It then
 * lets each key's preferences override them, and reads the scroll speed and F-Lock start state.
 * Setters replace a key's whole keydata, write its preferences and then push its behaviour to the
 * devices. Each key has three preference names, from its tag plus a suffix. update_preferences
 * fills at most one of them and removes the others, and read_preferences tries them in the order
 * URL, file, action.
 */
#include "keyboard_agent/keys/key_data.h"

#include "keyboard_agent/devices/kbd_devices.h"

namespace corvane::keyboard_agent {
namespace {

namespace kbd = protocols::keyboard;
namespace dkbd = driverapi::keyboard;
using cf::HostScope;
using cf::UserScope;
using cf::Value;

// key_id is not checked here; every caller has validated it.
std::string key_name(int key_id, const char* suffix) {
    return std::string(kProgrammableKeys[key_id].tag) + suffix;
}
std::string url_key(int key_id) {
    return key_name(key_id, " URL");
}
std::string file_key(int key_id) {
    return key_name(key_id, " Launch File");
}
std::string action_key(int key_id) {
    return key_name(key_id, " Action");
}

// Every preference here uses the keyboard domain, the current user and any host.
Value copy_pref(KbdState& state, const std::string& key) {
    return state.preferences.copy_value(key, kKeyboardDomain, UserScope::CurrentUser, HostScope::AnyHost);
}
void set_pref(KbdState& state, const std::string& key, Value value) {
    state.preferences.set_value(key, std::move(value), kKeyboardDomain, UserScope::CurrentUser,
                                HostScope::AnyHost);
}
bool sync_prefs(KbdState& state) {
    return state.preferences.synchronize(kKeyboardDomain, UserScope::CurrentUser, HostScope::AnyHost);
}

// Types 2, 3, 4 and -1 (above 1 as an unsigned number) are stored as an action.
bool stored_as_action(int32_t type) {
    return static_cast<uint32_t>(type) > 1;
}

// Results are always 1 to 5. For example, 0 gives 1, 3 stays 3 and 9 gives 5; -2 read as unsigned
// is far above 5, so it also gives 5.
int32_t clamp_scroll_speed(int32_t speed) {
    if (speed == 0)
        return 1;
    return static_cast<uint32_t>(speed) > 5 ? 5 : speed;
}

// An empty string passes; any byte above 0x7F fails it.
bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

} // namespace

bool valid_key_id(int key_id) {
    return key_id >= 0 && key_id < kKeyCount;
}

// Defaults must come before read_preferences, which overrides them; key 3 shares key 0's default
// string. A missing or non-numeric ScrollSpeed keeps the speed already in state.
void init_key_data(KbdState& state) {
    for (keydata& key : state.keys)
        key = keydata{};
    set_key_default_URL(state, 0, "keyDefaultPF1URL");
    set_key_default_URL(state, 1, "keyDefaultPF2URL");
    set_key_default_URL(state, 2, "keyDefaultSearchURL");
    set_key_default_URL(state, 3, "keyDefaultPF1URL");
    state.keys[4].type = kKeyTypeEject;
    state.keys[5].type = kKeyTypeSwapScroll;
    for (int key_id = 0; key_id < kKeyCount; ++key_id)
        read_preferences(state, key_id);
    const Value speed = copy_pref(state, "ScrollSpeed");
    // Out-of-range values from the file would reach the driver as they are: they are brought into 1 to 5
    // as the pane's requests are.
    if (const auto number = speed.number_as<int32_t>())
        state.kbd_scroll_speed = clamp_scroll_speed(number->value);
    if (const auto on = copy_pref(state, "FLockStateAtStartup").as_bool())
        state.flock_state_at_start = *on;
    // The current F-Lock state starts from the start-up preference, or from the state's prior
    // value when none is stored.
    state.current_flock_state = state.flock_state_at_start;
}

// The first non-null of the three preferences decides, even when it has the wrong type. For
// example, a URL preference holding a number leaves the key's default in place and the file and
// action preferences unread.
void read_preferences(KbdState& state, int key_id) {
    if (!valid_key_id(key_id))
        return;
    keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    const Value url = copy_pref(state, url_key(key_id));
    if (!url.is_null()) {
        if (const std::string* text = url.as_string())
            set_key_URL_from_cfstr(state, key_id, *text);
        return;
    }
    const Value file = copy_pref(state, file_key(key_id));
    if (!file.is_null()) {
        if (const auto* bytes = file.as_data()) {
            key = keydata{kKeyTypeFile, std::nullopt, *bytes};
        }
        return;
    }
    // The stored integer becomes the type as it is; a value with no meaning is only logged when
    // the key is pressed.
    if (const auto action = copy_pref(state, action_key(key_id)).number_as<int32_t>())
        key = keydata{action->value, std::nullopt, std::nullopt};
}

// All three names are written every time: the value of the current type, and a null (removal) for
// the others. A URL key with no URL therefore removes all three, so the default applies at the
// next start.
void update_preferences(KbdState& state, int key_id) {
    if (!valid_key_id(key_id))
        return;
    const keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    (void)sync_prefs(state);
    if (key.type == kKeyTypeURL && key.url)
        set_pref(state, url_key(key_id), Value::string(*key.url));
    else
        set_pref(state, url_key(key_id), Value());
    if (key.type == kKeyTypeFile && key.alias)
        set_pref(state, file_key(key_id), Value::data(*key.alias));
    else
        set_pref(state, file_key(key_id), Value());
    if (stored_as_action(key.type))
        set_pref(state, action_key(key_id), Value::integer(key.type));
    else
        set_pref(state, action_key(key_id), Value());
    // Only the final synchronize is checked and logged.
    if (!sync_prefs(state))
        state.log.KbdError("Unable to save the settings of key ID (%d)\n", key_id);
}

int32_t get_key_type(const KbdState& state, int key_id) {
    return valid_key_id(key_id) ? state.keys[static_cast<std::size_t>(key_id)].type : kKeyTypeNotSet;
}

// Setting the type a key already has changes nothing and sends nothing. A new type drops any URL
// or alias. Only action types are saved here; URL and file keys are saved when their data is set.
void set_key_type(KbdState& state, int key_id, int32_t type) {
    if (!valid_key_id(key_id))
        return;
    keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    if (key.type == type)
        return;
    key = keydata{type, std::nullopt, std::nullopt};
    if (stored_as_action(type))
        update_preferences(state, key_id);
    kbd_update_driver_key(state, key_id);
}

std::size_t get_key_URL_size(const KbdState& state, int key_id) {
    if (!valid_key_id(key_id))
        return 0;
    const keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    return key.type == kKeyTypeURL && key.url ? key.url->size() : 0;
}

// The NUL is always appended: no URL gives {0}, and "abc" gives 4 bytes.
std::vector<uint8_t> get_key_URL_data(const KbdState& state, int key_id) {
    std::vector<uint8_t> bytes;
    if (get_key_URL_size(state, key_id) > 0) {
        const std::string& url = *state.keys[static_cast<std::size_t>(key_id)].url;
        bytes.assign(url.begin(), url.end());
    }
    bytes.push_back(0);
    return bytes;
}

// Unlike set_key_URL_from_cfstr, the text is kept without the ASCII check.
void set_key_URL_data(KbdState& state, int key_id, std::string_view url) {
    if (!valid_key_id(key_id))
        return;
    state.keys[static_cast<std::size_t>(key_id)] = keydata{kKeyTypeURL, std::string(url), std::nullopt};
    update_preferences(state, key_id);
    kbd_update_driver_key(state, key_id);
}

std::size_t get_key_file_size(const KbdState& state, int key_id) {
    if (!valid_key_id(key_id))
        return 0;
    const keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    return key.type == kKeyTypeFile && key.alias ? key.alias->size() : 0;
}

// Returns a copy of the alias bytes, or empty when the key is not a file key with data.
std::vector<uint8_t> get_key_file_data(const KbdState& state, int key_id) {
    if (get_key_file_size(state, key_id) == 0)
        return {};
    return *state.keys[static_cast<std::size_t>(key_id)].alias;
}

void set_key_file_data(KbdState& state, int key_id, std::span<const uint8_t> alias) {
    if (!valid_key_id(key_id))
        return;
    state.keys[static_cast<std::size_t>(key_id)] =
        keydata{kKeyTypeFile, std::nullopt, std::vector<uint8_t>(alias.begin(), alias.end())};
    update_preferences(state, key_id);
    kbd_update_driver_key(state, key_id);
}

// Writes neither preferences nor the driver; it serves loading and defaults.
void set_key_URL_from_cfstr(KbdState& state, int key_id, std::string_view text) {
    if (!valid_key_id(key_id))
        return;
    keydata& key = state.keys[static_cast<std::size_t>(key_id)];
    key = keydata{kKeyTypeURL, std::nullopt, std::nullopt};
    if (is_ascii(text))
        key.url = std::string(text);
}

// Without the localized string, the key becomes a URL key with no URL.
void set_key_default_URL(KbdState& state, int key_id, std::string_view localized_key) {
    if (!valid_key_id(key_id))
        return;
    if (const auto url = state.localized(localized_key))
        set_key_URL_from_cfstr(state, key_id, *url);
    else
        state.keys[static_cast<std::size_t>(key_id)] = keydata{kKeyTypeURL, std::nullopt, std::nullopt};
}

// Eject and middle-click get dedicated behaviours. Every other type, action types included, makes
// the driver report the key as the report base plus the key's code from kProgrammableKeys.
uint32_t key_behaviour(const KbdState& state, int key_id) {
    switch (get_key_type(state, key_id)) {
    case kKeyTypeEject:
        return dkbd::kBehaviourEject;
    case kKeyTypeMiddleClick:
        return dkbd::kBehaviourMiddleClick;
    default:
        return dkbd::kBehaviourReportKey + kProgrammableKeys[key_id].code;
    }
}

void kbd_store_driver_key(KbdState& state, const iokit::Service& service, int key_id) {
    if (!valid_key_id(key_id))
        return;
    (void)kbd_set_keyboard_info(state, service, kProgrammableKeys[key_id].selector,
                                key_behaviour(state, key_id));
}

// Nothing reaches the driver while the session is not active.
void kbd_update_driver_key(KbdState& state, int key_id) {
    if (!state.background_app_active)
        return;
    for (const DeviceEntry& entry : state.kbd_device_list)
        kbd_store_driver_key(state, entry.service, key_id);
}

// The results of every driver call are ignored.
void kbd_set_keyboard_settings(KbdState& state, const iokit::Service& service) {
    for (int key_id = 0; key_id < kKeyCount; ++key_id)
        kbd_store_driver_key(state, service, key_id);
    (void)kbd_set_keyboard_info(state, service, dkbd::kSelectorScrollSpeed,
                                static_cast<uint32_t>(state.kbd_scroll_speed));
    (void)kbd_set_keyboard_info(state, service, dkbd::kSelectorScrollDirection, state.kbd_scroll_direction);
    (void)kbd_set_keyboard_info(state, service, dkbd::kSelectorFLock, state.current_flock_state ? 1 : 0);
}

void set_all_keyboard_settings(KbdState& state) {
    for (const DeviceEntry& entry : state.kbd_device_list)
        kbd_set_keyboard_settings(state, entry.service);
}

int32_t get_scroll_speed(const KbdState& state) {
    return state.kbd_scroll_speed;
}

// The clamped speed is what gets stored. A speed of 1 is written as a removal, not a number. The
// devices get the new speed even when saving fails.
void set_scroll_speed(KbdState& state, int32_t speed) {
    speed = clamp_scroll_speed(speed);
    state.kbd_scroll_speed = speed;
    set_pref(state, "ScrollSpeed", speed == 1 ? Value() : Value::integer(speed));
    if (!sync_prefs(state))
        state.log.KbdError("Unable to save the scroll speed\n");
    for (const DeviceEntry& entry : state.kbd_device_list)
        (void)kbd_set_keyboard_info(state, entry.service, dkbd::kSelectorScrollSpeed,
                                    static_cast<uint32_t>(speed));
}

// A toggle between 0 and 1 in which any nonzero value gives 0. It is not saved to the preferences.
void swap_scroll_direction(KbdState& state) {
    state.kbd_scroll_direction = state.kbd_scroll_direction == 0 ? 1 : 0;
    for (const DeviceEntry& entry : state.kbd_device_list)
        (void)kbd_set_keyboard_info(state, entry.service, dkbd::kSelectorScrollDirection,
                                    state.kbd_scroll_direction);
}

bool get_flock_state_at_start(const KbdState& state) {
    return state.flock_state_at_start;
}

// Only the start-up setting changes; current_flock_state and the driver are untouched.
void set_flock_state_at_start(KbdState& state, bool on) {
    state.flock_state_at_start = on;
    set_pref(state, "FLockStateAtStartup", Value::boolean(on));
    if (!sync_prefs(state))
        state.log.KbdError("Unable to save the F-Lock state at start-up\n");
}

} // namespace corvane::keyboard_agent
