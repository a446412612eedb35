#include "platform/workspace/internal/x11_display.h"

#include "platform/base/log.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::workspace::internal {
namespace {

int log_x11_error(Display* display, XErrorEvent* event) {
    char text[160] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    base::log_line("workspace: X11 error on request " + std::to_string(event->request_code) + ": " + text);
    return 0;
}

// The longest property read, in 32-bit units: 1 MiB.
constexpr long kMaxPropertyUnits = 256 * 1024;

} // namespace

base::Result<std::unique_ptr<X11Display>> X11Display::open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0')
        return base::Error(kUnavailable, "no X display (DISPLAY is not set)");
    // Xlib's handler is process-wide; ours replaces the default, which would end the process.
    static const bool handler_installed = (XSetErrorHandler(log_x11_error), true);
    (void)handler_installed;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return base::Error(kUnavailable, std::string("cannot open the X display ") + name);
    return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::~X11Display() {
    XCloseDisplay(display_);
}

std::optional<std::vector<unsigned long>> X11Display::cardinals(Window window, Atom property,
                                                                Atom type) const {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, kMaxPropertyUnits, False, type, &actual_type,
                           &actual_format, &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<std::vector<unsigned long>> values;
    if (actual_type == type && actual_format == 32 && data != nullptr) {
        // Xlib hands 32-bit items as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.emplace(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

std::optional<std::string> X11Display::bytes(Window window, Atom property) const {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, kMaxPropertyUnits, False, AnyPropertyType,
                           &actual_type, &actual_format, &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<std::string> text;
    if (actual_format == 8 && data != nullptr)
        text.emplace(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return text;
}

} // namespace corvane::workspace::internal
