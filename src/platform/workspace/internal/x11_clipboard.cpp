// The clipboard of a desktop: this program owns the CLIPBOARD selection from `clear` on and converts what
// it holds for whoever asks, from the run loop. Text comes from 'utxt' when it is there (exact), else from
// 'TEXT' (Mac Roman). Targets: TARGETS, UTF8_STRING, text/plain;charset=utf-8, TEXT (answered as
// UTF8_STRING) and STRING (Latin-1, "?" for what it cannot hold). A request larger than one X request
// can carry is refused rather than sent in parts. When another program takes the selection, what we held
// is dropped.
#include "platform/ae/descriptor.h"
#include "platform/base/log.h"
#include "platform/base/macroman.h"
#include "platform/workspace/internal/x11_backends.h"
#include "platform/workspace/internal/x11_display.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <map>
#include <optional>

namespace corvane::workspace::internal {
namespace {

using base::Error;
using base::Result;

// UTF-8 to Latin-1, "?" for anything else.
std::string latin1_of(std::string_view utf8) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++at;
        } else if ((lead == 0xC2 || lead == 0xC3) && at + 1 < utf8.size()) {
            out +=
                static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3F));
            at += 2;
        } else {
            out += '?';
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            at += length;
        }
    }
    return out;
}

class X11Clipboard final : public Clipboard {
public:
    X11Clipboard(std::unique_ptr<X11Display> display, runloop::RunLoop& loop)
        : display_(std::move(display)), loop_(loop) {
        Display* x = display_->get();
        window_ = XCreateSimpleWindow(x, display_->root(), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(x, window_, PropertyChangeMask);
        clipboard_ = display_->atom("CLIPBOARD");
        targets_ = display_->atom("TARGETS");
        utf8_string_ = display_->atom("UTF8_STRING");
        text_ = display_->atom("TEXT");
        text_plain_utf8_ = display_->atom("text/plain;charset=utf-8");
        timestamp_property_ = display_->atom("CORVANE_TIMESTAMP");
    }

    ~X11Clipboard() override {
        watch_.remove();
        drain_.remove();
        XDestroyWindow(display_->get(), window_);
    }

    base::Result<void> start() {
        auto watch = loop_.add_fd(ConnectionNumber(display_->get()), runloop::FdEvents::Readable,
                                  [this](runloop::FdEvents) { handle_events(); });
        if (!watch)
            return watch.error();
        watch_ = std::move(*watch);
        return {};
    }

protected:
    base::Result<void> do_clear() override {
        flavors_.clear();
        return take_selection();
    }

    base::Result<void> do_put_flavor(FourCharCode flavor, std::span<const uint8_t> data) override {
        flavors_[flavor].assign(data.begin(), data.end());
        if (XGetSelectionOwner(display_->get(), clipboard_) != window_)
            return take_selection();
        return {};
    }

private:
    // ICCCM asks for the time of the event that caused the change, not CurrentTime: a property change on
    // our own window gives one.
    Time server_time() {
        Display* x = display_->get();
        XChangeProperty(x, window_, timestamp_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent(x, window_, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    base::Result<void> take_selection() {
        Display* x = display_->get();
        owned_since_ = server_time();
        XSetSelectionOwner(x, clipboard_, window_, owned_since_);
        const bool owner = XGetSelectionOwner(x, clipboard_) == window_;
        // Our own calls may have read requests off the connection; answer them from the loop.
        schedule_drain();
        if (!owner)
            return Error(base::kIoErr, "the X server did not give us the clipboard");
        return {};
    }

    void schedule_drain() {
        if (drain_.is_registered())
            return;
        if (auto timer = loop_.add_one_shot(runloop::Duration::zero(), [this] { handle_events(); }))
            drain_ = std::move(*timer);
    }

    void handle_events() {
        Display* x = display_->get();
        while (XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == SelectionRequest)
                answer(event.xselectionrequest);
            else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_)
                flavors_.clear();
        }
    }

    std::optional<std::string> utf8_text() const {
        if (auto unicode = flavors_.find(kScrapFlavorTypeUnicode); unicode != flavors_.end()) {
            auto descriptor = ae::Descriptor::data(ae::kTypeUnicodeText, unicode->second);
            if (descriptor) {
                if (auto text = descriptor->to_utf8())
                    return *text;
            }
        }
        if (auto text = flavors_.find(kScrapFlavorTypeText); text != flavors_.end())
            return base::macroman::to_utf8(std::string(text->second.begin(), text->second.end()));
        return std::nullopt;
    }

    // Whether the property was set; false refuses the request.
    bool convert(Window requestor, Atom target, Atom property) {
        Display* x = display_->get();
        if (target == targets_) {
            const Atom atoms[] = {targets_, utf8_string_, text_plain_utf8_, text_, XA_STRING};
            XChangeProperty(x, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms), std::size(atoms));
            return true;
        }
        const auto text = utf8_text();
        if (!text)
            return false;
        std::string data;
        Atom type = target;
        if (target == utf8_string_ || target == text_plain_utf8_ || target == text_) {
            data = *text;
            if (target == text_)
                type = utf8_string_;
        } else if (target == XA_STRING) {
            data = latin1_of(*text);
        } else {
            return false;
        }
        const long limit = XExtendedMaxRequestSize(x) > 0 ? XExtendedMaxRequestSize(x) : XMaxRequestSize(x);
        if (static_cast<long>(data.size()) > limit * 4 - 1024) {
            base::log_line("workspace: refused a clipboard request of " + std::to_string(data.size()) +
                           " bytes");
            return false;
        }
        XChangeProperty(x, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        return true;
    }

    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // Old clients name no property: the target is the property then.
        const Atom property = request.property == None ? request.target : request.property;
        const bool ours = request.selection == clipboard_ && request.owner == window_ &&
                          (request.time == CurrentTime || request.time >= owned_since_);
        reply.property = ours && convert(request.requestor, request.target, property) ? property : None;
        XSendEvent(display_->get(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_->get());
    }

    std::unique_ptr<X11Display> display_;
    runloop::RunLoop& loop_;
    Window window_ = None;
    Atom clipboard_ = None;
    Atom targets_ = None;
    Atom utf8_string_ = None;
    Atom text_ = None;
    Atom text_plain_utf8_ = None;
    Atom timestamp_property_ = None;
    Time owned_since_ = CurrentTime;
    std::map<FourCharCode, std::vector<uint8_t>> flavors_;
    runloop::FdWatch watch_;
    runloop::Timer drain_;
};

} // namespace

Result<std::unique_ptr<Clipboard>> make_x11_clipboard(runloop::RunLoop& loop) {
    auto display = X11Display::open();
    if (!display)
        return display.error();
    auto clipboard = std::make_unique<X11Clipboard>(std::move(*display), loop);
    CORVANE_TRY(clipboard->start());
    return std::unique_ptr<Clipboard>(std::move(clipboard));
}

} // namespace corvane::workspace::internal
