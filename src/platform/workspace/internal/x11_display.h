// One connection to the X display named by DISPLAY, closed on destruction. X11 builds only.
//
// Xlib defines Status, None, Bool and more as macros: a file includes this header after every header of
// ours (it brings x11_backends.h first), and spells a status base::Result<void> below it.
#pragma once

#include "platform/base/result.h"
#include "platform/workspace/internal/x11_backends.h"

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::workspace::internal {

class X11Display {
public:
    // kUnavailable when no display can be opened (DISPLAY unset, no server, no access).
    static base::Result<std::unique_ptr<X11Display>> open();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    [[nodiscard]] Display* get() const { return display_; }
    [[nodiscard]] Window root() const { return DefaultRootWindow(display_); }
    [[nodiscard]] Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // A window property of 32-bit items of `type` (XA_WINDOW, XA_CARDINAL, ...); nothing when the
    // property is missing or of another type.
    [[nodiscard]] std::optional<std::vector<unsigned long>> cardinals(Window window, Atom property,
                                                                      Atom type) const;
    // A property of 8-bit items (a string or a list of strings), whatever its type.
    [[nodiscard]] std::optional<std::string> bytes(Window window, Atom property) const;

private:
    explicit X11Display(Display* display) : display_(display) {}
    Display* display_;
};

} // namespace corvane::workspace::internal
