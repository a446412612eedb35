/*
 * Translates evdev events into the mouse model's button presses and into pointer motion and scroll
 * output. handle() keeps per-device state: motion and wheel deltas accumulate until SYN_REPORT,
 * where report() applies the acceleration table and the scrolling settings, while button codes map
 * to driver buttons and go through button(), which may hold a press waiting for its chord partner.
 * Modifier keys from any device feed one shared set. press() keeps each device's down set so that
 * removal can release what it held; chord_wait() and expire() let the host time out a waiting
 * press.
 */
#include "inputd/input_translator.h"

#include "driverapi/driver_messages.h"
#include "driverapi/response_block.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvane::inputd {
namespace {

using simdrivers::mouse::PressPhase;

constexpr uint8_t kChordItem = 9;
constexpr uint8_t kAccelLevelsItem = 2;
constexpr uint8_t kFirstAccelTableItem = 93;
constexpr uint8_t kHorizontalItem = 13;
constexpr uint16_t kHorizontalBit = 0x0008;
constexpr uint8_t kScrollingItem = 72;
constexpr uint16_t kSwapAxisFlag = 0x0004;
constexpr int kMaxScrollSpeed = 10;

// Widened to 64 bits before multiplying, so large second counts cannot overflow.
int64_t micros(const input_event& event) {
    return static_cast<int64_t>(event.input_event_sec) * 1'000'000 + event.input_event_usec;
}

int bounded(int value, int limit) {
    return std::clamp(value, -limit, limit);
}

// Reads host-order bytes; an item too short for the offset yields 0 instead of a read past its
// end.
uint16_t u16_at(const std::vector<uint8_t>& bytes, std::size_t offset) {
    uint16_t value = 0;
    if (bytes.size() >= offset + sizeof value)
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The partner of a chord's button, and the chord they make.
std::optional<std::pair<uint8_t, uint8_t>> chord_partner(uint8_t button) {
    switch (button) {
    case driverapi::kLeftButton:
        return std::pair{driverapi::kRightButton, driverapi::kChordButton};
    case driverapi::kRightButton:
        return std::pair{driverapi::kLeftButton, driverapi::kChordButton};
    case driverapi::kB3Button:
        return std::pair{driverapi::kB4Button, driverapi::kBackChordButton};
    case driverapi::kB4Button:
        return std::pair{driverapi::kB3Button, driverapi::kBackChordButton};
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<uint8_t> driver_button(uint16_t code) {
    switch (code) {
    case BTN_LEFT:
        return driverapi::kLeftButton;
    case BTN_RIGHT:
        return driverapi::kRightButton;
    case BTN_MIDDLE:
        return driverapi::kWheelButton;
    case BTN_SIDE:
        return driverapi::kB3Button;
    case BTN_EXTRA:
        return driverapi::kB4Button;
    case BTN_FORWARD:
        return 6;
    case BTN_BACK:
        return 7;
    case BTN_TASK:
        return 8;
    default:
        // BTN_0 to BTN_7 become buttons 9 to 16, so BTN_2 gives 11; any other code, such as a
        // keyboard key, is not a button.
        if (code >= BTN_0 && code <= BTN_7)
            return static_cast<uint8_t>(9 + (code - BTN_0));
        return std::nullopt;
    }
}

void InputTranslator::set_device_type(uint32_t device, int type) {
    devices_[device].type = type;
}

uint8_t InputTranslator::modifiers() const {
    uint8_t mods = 0;
    for (uint16_t key : modifier_keys_) {
        switch (key) {
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT:
            mods |= driverapi::kModShift;
            break;
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL:
            mods |= driverapi::kModCtrl;
            break;
        case KEY_LEFTALT:
        case KEY_RIGHTALT:
            mods |= driverapi::kModOption;
            break;
        // handle() inserts only the eight modifier codes, so this branch takes the two meta keys.
        default:
            mods |= driverapi::kModCmd;
            break;
        }
    }
    return mods;
}

int InputTranslator::chord_milliseconds() const {
    const auto item = state_.global_item(kChordItem);
    // A missing item gives 0, which turns chord waiting off in button(); a stored value is capped
    // at kMaxChordMilliseconds.
    return item ? std::min<int>(u16_at(*item, 0), kMaxChordMilliseconds) : 0;
}

std::optional<std::chrono::milliseconds> InputTranslator::chord_wait(uint32_t device) const {
    auto found = devices_.find(device);
    if (found == devices_.end() || !found->second.waiting)
        return std::nullopt;
    return std::chrono::milliseconds(chord_milliseconds());
}

void InputTranslator::expire(uint32_t device) {
    auto found = devices_.find(device);
    if (found != devices_.end())
        let_waiting_go(found->second);
}

void InputTranslator::remove_device(uint32_t device) {
    auto found = devices_.find(device);
    if (found == devices_.end())
        return;
    Device& gone = found->second;
    gone.waiting.reset(); // never pressed through the model: nothing to release
    if (gone.chord)
        press(gone, *gone.chord, gone.chord_mods, PressPhase::Up);
    // Copied because press() erases from down while the loop runs; the chord button was already
    // erased by its own release above.
    const std::set<uint8_t> down = gone.down;
    for (uint8_t button : down)
        press(gone, button, 0, PressPhase::Up);
    devices_.erase(found);
}

void InputTranslator::press(Device& device, uint8_t button, uint8_t mods, PressPhase phase) {
    // The down set changes before the model is asked, so a press the model rejects is still
    // tracked as held or released.
    if (phase == PressPhase::Down)
        device.down.insert(button);
    else
        device.down.erase(button);
    auto lines = state_.press(button, mods, phase);
    if (!lines.ok()) {
        if (log_)
            log_(lines.error().context());
        return;
    }
    if (log_)
        for (const std::string& line : *lines)
            log_(line);
}

void InputTranslator::let_waiting_go(Device& device) {
    if (!device.waiting)
        return;
    // The press goes down with the modifiers it had when it arrived, not the current ones.
    const Waiting waiting = *device.waiting;
    device.waiting.reset();
    press(device, waiting.button, waiting.mods, PressPhase::Down);
}

void InputTranslator::button(Device& device, uint8_t button, bool down, int64_t time_us) {
    const int speed = chord_milliseconds();
    if (down) {
        const auto partner = chord_partner(button);
        // Only buttons with a partner wait, only when chords are enabled and no chord is held;
        // otherwise the press goes straight through after any waiting one.
        if (partner && speed > 0 && !device.chord) {
            if (device.waiting && device.waiting->button == partner->first) {
                // The pair within the speed (later events let the wait go before they come here).
                const uint8_t mods = device.waiting->mods;
                device.waiting.reset();
                device.chord = partner->second;
                device.chord_mods = mods;
                // Example: left waits from 1.000 s and right comes at 1.030 s with a 50 ms speed;
                // the chord goes down and both members must be released before it comes up.
                device.chord_members = {partner->first, button};
                press(device, partner->second, mods, PressPhase::Down);
                // The agent tells the pane, whose chord picture answers.
                (void)state_.queue_event(static_cast<int16_t>(driverapi::kEventChord), {});
                return;
            }
            let_waiting_go(device);
            device.waiting = Waiting{button, modifiers(), time_us};
            return;
        }
        let_waiting_go(device);
        press(device, button, modifiers(), PressPhase::Down);
        return;
    }
    // A release lets any waiting press through first: its own (a quick click) or its partner's.
    let_waiting_go(device);
    // Releases of chord members only shrink the member set; the last one releases the chord, and
    // the members are never released through the model here.
    if (device.chord && device.chord_members.contains(button)) {
        device.chord_members.erase(button);
        if (device.chord_members.empty()) {
            const uint8_t chord = *device.chord;
            device.chord.reset();
            press(device, chord, device.chord_mods, PressPhase::Up);
        }
        return;
    }
    // A release for a button not known as down, such as one pressed before the grab, is dropped.
    if (device.down.contains(button))
        press(device, button, modifiers(), PressPhase::Up);
}

void InputTranslator::report(Device& device) {
    if (device.dx != 0 || device.dy != 0) {
        // Type 1 to 5 picks level byte type-1 and table item 93+type-1; type 3, say, reads level
        // byte 2 and item 95. A levels item under 5 bytes gives level 0, the flat curve.
        const int type = std::clamp(device.type, 1, 5);
        const auto levels = state_.global_item(kAccelLevelsItem);
        const auto table = state_.global_item(static_cast<uint8_t>(kFirstAccelTableItem + type - 1));
        const uint8_t level = levels && levels->size() >= 5 ? (*levels)[type - 1] : 0;
        const auto [dx, dy] =
            device.accelerator.apply(device.dx, device.dy, level,
                                     table ? std::span<const uint8_t>(*table) : std::span<const uint8_t>());
        output_.move(dx, dy);
    }
    if (device.wheel != 0 || device.hwheel != 0) {
        const auto scrolling = state_.active_set_item(kScrollingItem);
        // The speed is the first byte of the active set's scrolling item, default 1, held within 1
        // to 10; wheel 2 at speed 3 scrolls 6.
        int speed = scrolling && !scrolling->empty() ? (*scrolling)[0] : 1;
        speed = std::clamp(speed, 1, kMaxScrollSpeed);
        int vertical = device.wheel * speed;
        int horizontal = device.hwheel * speed;
        if (scrolling && (u16_at(*scrolling, 2) & kSwapAxisFlag) != 0)
            std::swap(vertical, horizontal);
        const auto sideways = state_.global_item(kHorizontalItem);
        // With the horizontal bit set all scrolling goes sideways: vertical 6 and horizontal 0
        // become horizontal 6 and vertical 0.
        if (sideways && (u16_at(*sideways, 0) & kHorizontalBit) != 0) {
            horizontal += vertical;
            vertical = 0;
        }
        output_.scroll(vertical, horizontal);
    }
    device.dx = device.dy = device.wheel = device.hwheel = 0;
}

void InputTranslator::handle(uint32_t device_id, const input_event& event) {
    // operator[] creates an entry for an unseen id, which is how the keyboards device gets its
    // state.
    Device& device = devices_[device_id];
    // Example: with a 50 ms speed, a press waiting from 1.000000 s and this event at 1.060000 s,
    // 60000 µs exceed 50000, so the press goes through alone before this event is handled.
    const int64_t time_us = micros(event);
    // A press that waited longer than the speed goes through on its own before anything later.
    if (device.waiting && time_us - device.waiting->time_us > int64_t{chord_milliseconds()} * 1000)
        let_waiting_go(device);
    switch (event.type) {
    case EV_KEY: {
        if (event.value != 0 && event.value != 1)
            return; // key repeat, or nonsense
        switch (event.code) {
        // Modifier keys from any device, mice included, go into one set shared by all devices.
        case KEY_LEFTSHIFT:
        case KEY_RIGHTSHIFT:
        case KEY_LEFTCTRL:
        case KEY_RIGHTCTRL:
        case KEY_LEFTALT:
        case KEY_RIGHTALT:
        case KEY_LEFTMETA:
        case KEY_RIGHTMETA:
            if (event.value == 1)
                modifier_keys_.insert(event.code);
            else
                modifier_keys_.erase(event.code);
            return;
        default:
            break;
        }
        if (const auto id = driver_button(event.code))
            button(device, *id, event.value == 1, time_us);
        return;
    }
    case EV_REL:
        switch (event.code) {
        case REL_X:
            // Each value is bounded, then the sum, so the accumulator stays within ±kMaxMotion
            // however many events come before a report.
            device.dx = bounded(device.dx + bounded(event.value, kMaxMotion), kMaxMotion);
            break;
        case REL_Y:
            device.dy = bounded(device.dy + bounded(event.value, kMaxMotion), kMaxMotion);
            break;
        case REL_WHEEL:
            device.wheel = bounded(device.wheel + bounded(event.value, kMaxWheel), kMaxWheel);
            break;
        case REL_HWHEEL:
            device.hwheel = bounded(device.hwheel + bounded(event.value, kMaxWheel), kMaxWheel);
            break;
        default:
            break; // high-resolution wheels repeat what the notches say
        }
        return;
    case EV_SYN:
        if (event.code == SYN_REPORT) {
            report(device);
        } else if (event.code == SYN_DROPPED) {
            // Events were lost, so the partial report's motion and wheel are discarded; button
            // state is left as it was.
            device.dx = device.dy = device.wheel = device.hwheel = 0;
        }
        return;
    default:
        return;
    }
}

} // namespace corvane::inputd
