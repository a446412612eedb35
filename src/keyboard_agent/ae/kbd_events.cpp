/*
 * Connects the keyboard agent's state to Apple-event requests. Each request handler reads its
 * parameters from the event, reads or changes the key, device, scroll-speed or F-lock data in
 * `KbdState`, and leaves a status in `result`, which `bound` writes into the reply.
 * `install_quit_handler` must run first, because it creates the transport that
 * `register_ae_handlers` installs into and that `update_mice` sends through. Every handler shares
 * the one `KbdState` captured by reference, so that state must outlive the transport.
 */
#include "keyboard_agent/ae/kbd_events.h"

#include "keyboard_agent/devices/kbd_devices.h"
#include "keyboard_agent/keys/key_data.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/base/packed.h"
#include "protocols/keyboard_events.h"

#include <cstring>
#include <optional>
#include <vector>

namespace corvane::keyboard_agent {
namespace {

namespace kbd = protocols::keyboard;
using ae::AppleEvent;
using ae::Descriptor;

using Handler = int32_t (*)(KbdState&, const AppleEvent&, AppleEvent&, int16_t& result);

// The reply's result is put last, whatever the handler did; a handler that finds no reply does nothing.
ae::EventHandler bound(KbdState& state, Handler handler) {
    // The handler's own return value is discarded, and the transport is always told the event was
    // handled (0); the sender learns of an error only through the reply's direct parameter.
    return [&state, handler](const AppleEvent& event, AppleEvent& reply) -> int32_t {
        int16_t result = kbd::kNothingDone;
        if (reply.is_null())
            return 0;
        (void)handler(state, event, reply, result);
        (void)reply.put_param(ae::kKeyDirectObject, Descriptor::int16(result));
        return 0;
    };
}

// Narrows the status code to the 16 bits of the reply's 'shor' parameter.
int16_t status_of(const base::Status& status) {
    return static_cast<int16_t>(status.code());
}

// The key ID, 0 when missing; -1701/-1700 otherwise from the read.
struct KeyRead {
    int key_id = 0;
    int16_t status = 0;
};
// When the read fails, the key ID is 0 and the status carries the read's code.
KeyRead read_key_id(const AppleEvent& event) {
    auto key = event.get_int16(kbd::kKeyIdKeyword);
    if (!key)
        return {0, static_cast<int16_t>(key.code())};
    return {*key, 0};
}

struct KeyAndBytes {
    int key_id = 0;
    std::vector<uint8_t> bytes;
};
// A set request's key and its raw parameter `keyword`; nothing, with `result` saying why, when the key
// cannot be read, the parameter is missing or typed, or the key is not a programmable one.
std::optional<KeyAndBytes> read_key_and_bytes(const AppleEvent& event, ae::AEKeyword keyword,
                                              int16_t& result) {
    // `result` is overwritten at each step, so it ends as the code of the last step reached; on
    // success it is the code of `get_bytes`.
    const KeyRead key = read_key_id(event);
    result = key.status;
    if (key.status != 0)
        return std::nullopt;
    const auto info = event.param_info(keyword);
    result = static_cast<int16_t>(info.code());
    // Raw bytes are taken only from a parameter whose type is the wildcard.
    if (!info || info->type != ae::kTypeWildCard)
        return std::nullopt;
    auto bytes = event.get_bytes(keyword);
    result = static_cast<int16_t>(bytes.code());
    if (!bytes)
        return std::nullopt;
    // The key's validity is checked only after the parameter has been read, so a missing or
    // unreadable parameter reports its own code even when the key is also out of range.
    if (!valid_key_id(key.key_id)) {
        result = base::kParamErr;
        return std::nullopt;
    }
    return KeyAndBytes{key.key_id, std::move(*bytes)};
}

int32_t GetKeyURLEventHandler(KbdState& state, const AppleEvent& event, AppleEvent& reply, int16_t& result) {
    const KeyRead key = read_key_id(event);
    // Here `result` is only the status of writing the reply parameter; the data comes from
    // `get_key_URL_data` for whatever key ID was read.
    result =
        status_of(reply.put_param(kbd::kURLKeyword, Descriptor::raw(get_key_URL_data(state, key.key_id))));
    return 0;
}

int32_t SetKeyURLEventHandler(KbdState& state, const AppleEvent& event, AppleEvent&, int16_t& result) {
    const auto key = read_key_and_bytes(event, kbd::kURLKeyword, result);
    if (!key)
        return 0;
    // Up to the first zero byte: the URL is a C string.
    std::string url(key->bytes.begin(), key->bytes.end());
    // `strlen` stops at the first zero byte, so the bytes "a.com\0xx" store "a.com"; bytes with no
    // zero are kept whole, because `std::string` adds its own terminator.
    url.resize(std::strlen(url.c_str()));
    set_key_URL_data(state, key->key_id, url);
    return 0;
}

int32_t GetKeyFileEventHandler(KbdState& state, const AppleEvent& event, AppleEvent& reply, int16_t& result) {
    const KeyRead key = read_key_id(event);
    result = status_of(
        reply.put_param(kbd::kFileAliasKeyword, Descriptor::raw(get_key_file_data(state, key.key_id))));
    return 0;
}

int32_t SetKeyFileEventHandler(KbdState& state, const AppleEvent& event, AppleEvent&, int16_t& result) {
    const auto key = read_key_and_bytes(event, kbd::kFileAliasKeyword, result);
    if (!key)
        return 0;
    // Unlike the URL, the alias bytes are stored exactly as received, with no trimming.
    set_key_file_data(state, key->key_id, key->bytes);
    return 0;
}

int32_t GetKeyTypeEventHandler(KbdState& state, const AppleEvent& event, AppleEvent& reply, int16_t& result) {
    const KeyRead key = read_key_id(event);
    result = key.status;
    if (key.status != 0)
        return 0;
    // The key type is narrowed to int16 for the reply's 'shor' value.
    result = status_of(reply.put_param(
        kbd::kActionTypeKeyword, Descriptor::int16(static_cast<int16_t>(get_key_type(state, key.key_id)))));
    return 0;
}

int32_t SetKeyTypeEventHandler(KbdState& state, const AppleEvent& event, AppleEvent&, int16_t& result) {
    const KeyRead key = read_key_id(event);
    result = key.status;
    if (key.status != 0)
        return 0;
    const auto type = event.get_int16(kbd::kActionTypeKeyword);
    result = static_cast<int16_t>(type.code());
    if (!type)
        return 0;
    // Both reads must succeed before this check; a bad key or a type outside
    // `kKeyTypeNotSet`..`kKeyTypeSwapScroll` answers `kParamErr` and stores nothing.
    if (!valid_key_id(key.key_id) || *type < kKeyTypeNotSet || *type > kKeyTypeSwapScroll) {
        result = base::kParamErr;
        return 0;
    }
    set_key_type(state, key.key_id, *type);
    return 0;
}

int32_t GetKeyboardInfoEventHandler(KbdState& state, const AppleEvent&, AppleEvent& reply, int16_t& result) {
    result =
        status_of(reply.put_param(kbd::kKeyboardInfoKeyword, Descriptor::raw(state.keybd_info.encode())));
    return 0;
}

int32_t GetKeyboardDeviceInfoEventHandler(KbdState& state, const AppleEvent& event, AppleEvent& reply,
                                          int16_t& result) {
    // A missing or unreadable index is treated as device 0.
    const auto index = event.get_int16(kbd::kDeviceIndexKeyword);
    // The buffer is preset to `kDeviceInfoSize` zero bytes, so a device that is not found still
    // answers with a block of that size.
    std::vector<uint8_t> bytes(kbd::kDeviceInfoSize, 0);
    keyboard_device_info info;
    if (get_keybd_device(state, index ? *index : 0, info) == 1) {
        base::ByteWriter writer;
        info.write_to(writer);
        // When the device is found, its encoded bytes replace the zero block, at whatever size
        // `write_to` produced.
        bytes = std::move(writer).take();
    }
    result = status_of(reply.put_param(kbd::kDeviceInfoKeyword, Descriptor::raw(std::move(bytes))));
    return 0;
}

int32_t GetScrollSpeedEventHandler(KbdState& state, const AppleEvent&, AppleEvent& reply, int16_t& result) {
    result = status_of(reply.put_param(kbd::kScrollSpeedKeyword, Descriptor::int32(get_scroll_speed(state))));
    return 0;
}

int32_t SetScrollSpeedEventHandler(KbdState& state, const AppleEvent& event, AppleEvent&, int16_t& result) {
    // No range check is made here; any int32 read is passed on to `set_scroll_speed`.
    const auto speed = event.get_int32(kbd::kScrollSpeedKeyword);
    result = static_cast<int16_t>(speed.code());
    if (speed)
        set_scroll_speed(state, *speed);
    return 0;
}

int32_t GetFLockAtStartupEventHandler(KbdState& state, const AppleEvent&, AppleEvent& reply,
                                      int16_t& result) {
    result = status_of(
        reply.put_param(kbd::kFLockKeyword, Descriptor::int16(get_flock_state_at_start(state) ? 1 : 0)));
    return 0;
}

int32_t SetFLockAtStartupEventHandler(KbdState& state, const AppleEvent& event, AppleEvent&,
                                      int16_t& result) {
    const auto on = event.get_int16(kbd::kFLockKeyword);
    result = static_cast<int16_t>(on.code());
    // Any nonzero value means on.
    if (on)
        set_flock_state_at_start(state, *on != 0);
    return 0;
}

} // namespace

// The transport is created only once; a later call reuses it and only installs the quit handler
// again. If creation fails, its code is returned and `state.transport` stays empty.
int32_t install_quit_handler(KbdState& state) {
    if (!state.transport) {
        ae::ProcessIdentity identity;
        identity.signature = kbd::kAgentSignature;
        identity.name = kAgentName;
        identity.mode = ae::kModeOnlyBackground;
        auto transport = ae::Transport::create(state.loop, identity);
        if (!transport)
            return transport.code();
        state.transport = std::move(*transport);
    }
    return state.transport->handlers()
        .install(ae::kCoreEventClass, ae::kAEQuitApplication,
                 [&state](const AppleEvent&, AppleEvent&) -> int32_t {
                     // This handler is not wrapped by `bound`, so it writes no result into the
                     // reply.
                     state.quit();
                     return 0;
                 })
        .code();
}

int32_t register_ae_handlers(KbdState& state) {
    // Without the transport from `install_quit_handler`, this returns `kErrAENotAEDesc` and
    // installs nothing.
    if (!state.transport)
        return ae::kErrAENotAEDesc;
    // Each binding pairs a request of `kbd::kEventClass` with its handler wrapped by `bound`;
    // `install_handlers` matches them against `kbd::events()` in the to-agent direction.
    const std::vector<protocols::HandlerBinding> bindings = {
        {kbd::kEventClass, kbd::kGetKeyURLEvent, bound(state, GetKeyURLEventHandler)},
        {kbd::kEventClass, kbd::kSetKeyURLEvent, bound(state, SetKeyURLEventHandler)},
        {kbd::kEventClass, kbd::kGetKeyFileEvent, bound(state, GetKeyFileEventHandler)},
        {kbd::kEventClass, kbd::kSetKeyFileEvent, bound(state, SetKeyFileEventHandler)},
        {kbd::kEventClass, kbd::kGetKeyTypeEvent, bound(state, GetKeyTypeEventHandler)},
        {kbd::kEventClass, kbd::kSetKeyTypeEvent, bound(state, SetKeyTypeEventHandler)},
        {kbd::kEventClass, kbd::kGetKeyboardInfoEvent, bound(state, GetKeyboardInfoEventHandler)},
        {kbd::kEventClass, kbd::kGetKeyboardDeviceInfoEvent, bound(state, GetKeyboardDeviceInfoEventHandler)},
        {kbd::kEventClass, kbd::kGetScrollSpeedEvent, bound(state, GetScrollSpeedEventHandler)},
        {kbd::kEventClass, kbd::kSetScrollSpeedEvent, bound(state, SetScrollSpeedEventHandler)},
        {kbd::kEventClass, kbd::kGetFLockAtStartupEvent, bound(state, GetFLockAtStartupEventHandler)},
        {kbd::kEventClass, kbd::kSetFLockAtStartupEvent, bound(state, SetFLockAtStartupEventHandler)},
    };
    return protocols::install_handlers(state.transport->handlers(), kbd::events(),
                                       protocols::Direction::ToAgent, bindings)
        .code();
}

void update_mice(KbdState& state) {
    if (!state.transport)
        return;
    // The host is looked up among the registered processes by signature, trying the preferences
    // host first and the fallback host second.
    ae::RegistryProcessSource source(state.transport->registry());
    ae::ProcessManager processes(source);
    auto host = processes.find_process_by_signature(kbd::kSystemPreferencesSignature);
    if (!host)
        host = processes.find_process_by_signature(kbd::kFallbackHostSignature);
    if (!host)
        return;
    const auto* entry = protocols::find_event(kbd::events(), kbd::kEventClass, kbd::kUpdateKeyboardsEvent);
    (void)state.transport->send(protocols::make_event(*entry, *host), entry->send);
}

} // namespace corvane::keyboard_agent
