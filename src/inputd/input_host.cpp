/*
 * Turns grabbed devices into the mouse model's mice. Each added device gets a unique ID, from a
 * matching descriptor or a hash of its identity, is attached to the model and is registered with
 * the translator under its acceleration type. Events go through the translator, after which the
 * chord timer is re-armed from the translator's wait and the deliver callback runs when the model
 * holds messages. refresh_identities moves mice to new IDs when the descriptor generation changes.
 */
#include "inputd/input_host.h"

#include "device_descriptions/device_descriptions.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::inputd {
namespace {

constexpr uint32_t kWheelCapability = 0x400;
constexpr uint32_t kOwnIdBit = 0x80000000u;

// Strips one 0x or 0X prefix, then demands one to four hex digits, so "0x046D" matches 0x046d
// while a bare prefix or five digits never match.
bool same_hex(std::string text, uint16_t value) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.erase(0, 2);
    return !text.empty() && text.size() <= 4 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
           std::strtoul(text.c_str(), nullptr, 16) == value;
}

// Xors each byte into the hash, then multiplies, so the same identity text always gives the same
// ID.
uint32_t fnv1a(const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

std::string id_text(const MouseIdentity& mouse) {
    char text[32];
    std::snprintf(text, sizeof text, "%u", mouse.unique_id);
    return text;
}

} // namespace

MouseIdentity identify(const DeviceIdentity& device,
                       const std::vector<std::array<uint8_t, 80>>& descriptors) {
    // The first descriptor whose vendor and product both match wins; later matches are never
    // looked at.
    for (const auto& bytes : descriptors) {
        const auto descriptor = device_descriptions::td_device_descriptor::decode(bytes);
        if (!same_hex(descriptor.vendor_id, device.vendor) ||
            !same_hex(descriptor.product_id, device.product))
            continue;
        MouseIdentity mouse{descriptor.unique_id, 1, true};
        // As the acceleration tab picks its table: the description's index, else from its device type.
        if (descriptor.accel_table_index > 0)
            mouse.type = descriptor.accel_table_index;
        else
            mouse.type = descriptor.dev_type == 1 ? 2 : descriptor.dev_type == 2 ? 1 : 5;
        return mouse;
    }
    char key[64];
    // Example: bus 3, vendor 0x46d and product 0xc077 give the prefix "0003:046d:c077:", to which
    // the name, a newline and the unique text are added before hashing.
    std::snprintf(key, sizeof key, "%04x:%04x:%04x:", device.bus, device.vendor, device.product);
    return MouseIdentity{fnv1a(key + device.name + "\n" + device.unique) | kOwnIdBit, 1, false};
}

uint32_t capabilities(const DeviceIdentity& device) {
    return device.has_wheel ? kWheelCapability : 0;
}

InputHost::InputHost(runloop::RunLoop& loop, simdrivers::mouse::MouseState& state, PointerOutput& output,
                     std::function<void()> deliver, Log log, bool verbose)
    : loop_(loop), state_(state),
      translator_(state, output, verbose ? InputTranslator::Log(log) : InputTranslator::Log()),
      deliver_(std::move(deliver)), log_(std::move(log)) {}

bool InputHost::added(uint32_t device, const DeviceIdentity& identity) {
    const MouseIdentity mouse = identify(identity, state_.descriptors());
    // Attached before the mouse enters mice_, so a refused device is never recorded and event()
    // drops anything it still sends.
    const auto attached = state_.attach_mouse(mouse.unique_id, capabilities(identity));
    if (!attached.ok()) {
        log_("leaving " + identity.name + " alone: " + attached.error().context());
        return false;
    }
    mice_.emplace(device, Mouse{identity, mouse, {}});
    translator_.set_device_type(device, mouse.type);
    log_("mouse " + identity.name + " is unique ID " + id_text(mouse) +
         (mouse.described ? " (described)" : ""));
    deliver_();
    return true;
}

void InputHost::removed(uint32_t device) {
    auto found = mice_.find(device);
    if (found == mice_.end())
        return;
    // The translator releases held buttons and any chord through the model before the mouse is
    // detached from it.
    translator_.remove_device(device);
    (void)state_.detach_mouse(found->second.mouse.unique_id);
    log_("mouse " + found->second.identity.name + " is gone");
    mice_.erase(found);
    deliver_();
}

void InputHost::arm_chord_timer(uint32_t device) {
    auto found = mice_.find(device);
    if (found == mice_.end())
        return;
    Mouse& mouse = found->second;
    const auto wait = translator_.chord_wait(device);
    if (!wait) {
        // No press is waiting, so any earlier timer is dropped.
        mouse.chord_timer = runloop::Timer();
        return;
    }
    // Measured again from each event: a later event lets an overdue press go by its own time anyway.
    mouse.chord_timer = runloop::Timer();
    // The mouse may be gone by the time this fires, so it is looked up again before its timer is
    // cleared.
    auto timer = loop_.add_one_shot(*wait, [this, device] {
        translator_.expire(device);
        if (auto found = mice_.find(device); found != mice_.end())
            found->second.chord_timer = runloop::Timer();
        deliver_();
    });
    // When no timer can be added, the waiting press goes through at once instead of waiting for a
    // later event.
    if (timer.ok())
        mouse.chord_timer = std::move(*timer);
    else
        translator_.expire(device);
}

void InputHost::event(uint32_t device, const input_event& event) {
    // Devices refused in added() or already removed have no entry and are ignored.
    if (!mice_.contains(device))
        return;
    translator_.handle(device, event);
    arm_chord_timer(device);
    if (state_.has_messages())
        deliver_();
}

void InputHost::modifier_event(const input_event& event) {
    translator_.handle(kKeyboardsDevice, event);
}

void InputHost::refresh_identities() {
    // Identities are redone only when the generation differs from the last one seen, so each
    // descriptor table is matched once.
    if (state_.descriptor_generation() == descriptor_generation_)
        return;
    descriptor_generation_ = state_.descriptor_generation();
    bool changed = false;
    for (auto& [device, mouse] : mice_) {
        const MouseIdentity now = identify(mouse.identity, state_.descriptors());
        if (now.unique_id == mouse.mouse.unique_id)
            continue;
        (void)state_.detach_mouse(mouse.mouse.unique_id);
        // The old ID is detached first so the mouse can take the new one; when the new ID cannot
        // be attached, it goes back under its old ID.
        if (!state_.attach_mouse(now.unique_id, capabilities(mouse.identity)).ok()) {
            // Another mouse has that description's ID: keep this one under its own.
            (void)state_.attach_mouse(mouse.mouse.unique_id, capabilities(mouse.identity));
            continue;
        }
        mouse.mouse = now;
        translator_.set_device_type(device, now.type);
        log_("mouse " + mouse.identity.name + " is unique ID " + id_text(now) + " (described)");
        changed = true;
    }
    if (changed)
        deliver_();
}

} // namespace corvane::inputd
