// The system beep of a desktop: the display's bell.
#include "platform/workspace/internal/x11_backends.h"
#include "platform/workspace/internal/x11_display.h"

namespace corvane::workspace::internal {
namespace {

class X11Beeper final : public Beeper {
public:
    explicit X11Beeper(std::unique_ptr<X11Display> display) : display_(std::move(display)) {}

    base::Result<void> sys_beep(int16_t) override {
        XBell(display_->get(), 0);
        XFlush(display_->get());
        return {};
    }

private:
    std::unique_ptr<X11Display> display_;
};

} // namespace

base::Result<std::unique_ptr<Beeper>> make_x11_beeper() {
    auto display = X11Display::open();
    if (!display)
        return display.error();
    return std::unique_ptr<Beeper>(new X11Beeper(std::move(*display)));
}

} // namespace corvane::workspace::internal
