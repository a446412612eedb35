// The keyboard's state as the keystroke field polls it: a snapshot of which keys are down, by virtual
// key code (0 to 127), 128 bits in 16 bytes (key k is bit k mod 8 of byte k div 8).
//
// Backends: `ScriptedKeyState`, always built, holds keys a test or a demo presses and releases; the X11
// one (`open_x11_key_state`) asks the X server (XQueryKeymap) and maps the X keys onto virtual key codes
// by their place on the keyboard. Only a program's entry point chooses; nothing here opens a display on
// its own. `KeyStateFromSource` serves the older `KeyState` questions (is a key held) from a source.
//
// Calls never fail: a source that cannot answer reports no key down. Not thread-safe; no callbacks.
#pragma once

#include "mouse_pane/key_state.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace corvane::mouse_pane {

using KeySnapshot = std::array<uint8_t, 16>;

inline constexpr uint8_t kKeyShift = 56;
inline constexpr uint8_t kKeyCapsLock = 57;
inline constexpr uint8_t kKeyTab = 48;
inline constexpr uint8_t kKeyDelete = 51;

// Whether key `code` (0 to 127) is down in the snapshot; false for codes above 127.
[[nodiscard]] bool is_keycode_pressed(const KeySnapshot& snapshot, uint8_t code);
void set_keycode_pressed(KeySnapshot& snapshot, uint8_t code, bool down);

class KeyStateSource {
public:
    virtual ~KeyStateSource() = default;
    [[nodiscard]] virtual KeySnapshot snapshot() const = 0;
};

class ScriptedKeyState final : public KeyStateSource {
public:
    ScriptedKeyState() = default;
    ScriptedKeyState(std::initializer_list<uint8_t> down);
    void press(uint8_t code) { set_keycode_pressed(keys_, code, true); }
    void release(uint8_t code) { set_keycode_pressed(keys_, code, false); }
    void release_all() { keys_ = {}; }
    [[nodiscard]] KeySnapshot snapshot() const override { return keys_; }

private:
    KeySnapshot keys_{};
};

class KeyStateFromSource final : public KeyState {
public:
    explicit KeyStateFromSource(const KeyStateSource& source) : source_(source) {}
    [[nodiscard]] bool is_down(uint8_t virtual_key) const override {
        return is_keycode_pressed(source_.snapshot(), virtual_key);
    }

private:
    const KeyStateSource& source_;
};

// The X server's keyboard, or null where this build has no X11 or no display can be opened.
std::unique_ptr<KeyStateSource> open_x11_key_state();

// The virtual key code of a Linux input key code (the X keycode minus 8 on evdev servers), or -1 for a
// key without one.
[[nodiscard]] int virtual_key_of_input_code(unsigned input_code);

} // namespace corvane::mouse_pane
