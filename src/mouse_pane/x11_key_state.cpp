// The keyboard's state from the X server. Keys are read by their X keycodes, which on the evdev servers
// of Linux are the input key codes plus 8, so a key maps by its place on the keyboard whatever the
// layout, as virtual key codes do.
#include "mouse_pane/key_state_source.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace corvane::mouse_pane {

namespace {

constexpr unsigned kEvdevOffset = 8;

class X11KeyState final : public KeyStateSource {
public:
    explicit X11KeyState(Display* display) : display_(display) {}
    ~X11KeyState() override { XCloseDisplay(display_); }
    X11KeyState(const X11KeyState&) = delete;
    X11KeyState& operator=(const X11KeyState&) = delete;

    [[nodiscard]] KeySnapshot snapshot() const override {
        KeySnapshot snapshot{};
        char keys[32] = {};
        if (XQueryKeymap(display_, keys) == 0)
            return snapshot;
        for (unsigned keycode = kEvdevOffset; keycode < 256; ++keycode) {
            if ((static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) == 0)
                continue;
            const int virtual_key = virtual_key_of_input_code(keycode - kEvdevOffset);
            if (virtual_key >= 0)
                set_keycode_pressed(snapshot, static_cast<uint8_t>(virtual_key), true);
        }
        return snapshot;
    }

private:
    Display* display_;
};

} // namespace

std::unique_ptr<KeyStateSource> open_x11_key_state() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return nullptr;
    return std::make_unique<X11KeyState>(display);
}

} // namespace corvane::mouse_pane
