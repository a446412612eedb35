// Which keys are held down now, by virtual key code (0 to 127). The pane asks it when a preset button's
// history is stored. `NoKeysHeld` is the backend for hosts without a keyboard to ask; `HeldKeys` is
// a fixed set, for scripted runs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>

namespace corvane::mouse_pane {

inline constexpr uint8_t kKeyCommand = 55;
inline constexpr uint8_t kKeyOption = 58;
inline constexpr uint8_t kKeyControl = 59;

class KeyState {
public:
    virtual ~KeyState() = default;
    [[nodiscard]] virtual bool is_down(uint8_t virtual_key) const = 0;
};

class NoKeysHeld final : public KeyState {
public:
    [[nodiscard]] bool is_down(uint8_t) const override { return false; }
};

class HeldKeys final : public KeyState {
public:
    HeldKeys(std::initializer_list<uint8_t> keys) : keys_(keys) {}
    void set(std::initializer_list<uint8_t> keys) { keys_ = keys; }
    [[nodiscard]] bool is_down(uint8_t virtual_key) const override { return keys_.count(virtual_key) != 0; }

private:
    std::set<uint8_t> keys_;
};

} // namespace corvane::mouse_pane
