// Posting keys on a desktop through the XTEST extension. The platform's Command key is Control here, so
// that Command-V reaches Linux programs as their paste chord, Control-V.
#include "platform/workspace/internal/x11_backends.h"
#include "platform/workspace/internal/x11_display.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>
#include <utility>

namespace corvane::workspace::internal {
namespace {

using base::Error;

// Keys whose X name differs from the name virtual_key_name gives; letters and digits are their own name.
constexpr std::pair<std::string_view, KeySym> kKeySyms[] = {
    {"command", XK_Control_L},
    {"right command", XK_Control_R},
    {"control", XK_Control_L},
    {"right control", XK_Control_R},
    {"shift", XK_Shift_L},
    {"right shift", XK_Shift_R},
    {"option", XK_Alt_L},
    {"right option", XK_Alt_R},
    {"caps lock", XK_Caps_Lock},
    {"return", XK_Return},
    {"tab", XK_Tab},
    {"space", XK_space},
    {"delete", XK_BackSpace},
    {"escape", XK_Escape},
};

KeySym keysym_for(std::string_view name) {
    for (const auto& [key, keysym] : kKeySyms) {
        if (key == name)
            return keysym;
    }
    return XStringToKeysym(std::string(name).c_str());
}

class XTestKeyPoster final : public KeyPoster {
public:
    explicit XTestKeyPoster(std::unique_ptr<X11Display> display) : display_(std::move(display)) {}

protected:
    base::Result<void> do_post_keyboard_event(uint16_t, uint16_t virtual_key,
                                              KeyDirection direction) override {
        const std::string_view name = *virtual_key_name(virtual_key);
        const KeySym keysym = keysym_for(name);
        const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_->get(), keysym);
        if (keycode == 0)
            return Error(base::kParamErr, "the keyboard has no key " + std::string(name));
        if (XTestFakeKeyEvent(display_->get(), keycode, direction == KeyDirection::Down, CurrentTime) == 0)
            return Error(base::kIoErr, "the X server refused a key event");
        XFlush(display_->get());
        return {};
    }

private:
    std::unique_ptr<X11Display> display_;
};

} // namespace

base::Result<std::unique_ptr<KeyPoster>> make_xtest_key_poster() {
    auto display = X11Display::open();
    if (!display)
        return display.error();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension((*display)->get(), &event_base, &error_base, &major, &minor))
        return Error(kUnavailable, "the X server has no XTEST extension");
    return std::unique_ptr<KeyPoster>(new XTestKeyPoster(std::move(*display)));
}

} // namespace corvane::workspace::internal
