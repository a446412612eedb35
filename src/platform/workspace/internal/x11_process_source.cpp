// The process source of a desktop: the front process is the one whose window is active
// (_NET_ACTIVE_WINDOW, then the window's _NET_WM_PID). A process registered for Apple events is given as
// registered; any other desktop program gets an entry of its own, serial number 1:<pid>, type 'APPL',
// no signature, its window class (WM_CLASS) or else its command name as its name. The list is the
// registered processes in launch order, then the other programs of the client windows
// (_NET_CLIENT_LIST) in the window manager's order. Without an EWMH window manager there is no active
// window, and the registry decides, as it does without a desktop. Bringing a process to the front
// activates its first client window; a registered process without a window is recorded as the registry's
// front, which counts only while no window is active.
#include "platform/ae/watched_registry_process_source.h"
#include "platform/workspace/internal/x11_backends.h"
#include "platform/workspace/internal/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>
#include <set>

namespace corvane::workspace::internal {
namespace {

using base::Error;
using base::Result;

constexpr uint32_t kDesktopHigh = 1;

class X11ProcessSource final : public ae::ProcessSource {
public:
    X11ProcessSource(std::unique_ptr<X11Display> display, const ae::Registry& registry)
        : display_(std::move(display)), registry_(registry), registry_source_(registry) {}

    Result<std::vector<ae::ProcessInfo>> processes() override {
        auto list = registry_source_.processes();
        if (!list)
            return list.error();
        std::set<pid_t> seen;
        for (const auto& process : *list)
            seen.insert(process.pid);
        for (const auto& [window, pid] : client_windows()) {
            if (seen.insert(pid).second)
                list->push_back(desktop_process(window, pid));
        }
        return list;
    }

    Result<ae::ProcessSerialNumber> front_process() override {
        const auto active =
            display_->cardinals(display_->root(), display_->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active || active->empty() || active->front() == None)
            return registry_source_.front_process();
        const auto pid = window_pid(active->front());
        if (!pid)
            return Error(ae::kProcNotFound, "the active window's process is unknown");
        if (auto registered = registered_by_pid(*pid))
            return registered->psn;
        return ae::ProcessSerialNumber{kDesktopHigh, static_cast<uint32_t>(*pid)};
    }

    base::Result<void> set_front_process(const ae::ProcessSerialNumber& psn) override {
        pid_t pid = 0;
        if (psn.high == kDesktopHigh) {
            pid = static_cast<pid_t>(psn.low);
        } else {
            auto registered = registry_.find(psn);
            if (!registered)
                return registered.error();
            pid = registered->pid;
        }
        for (const auto& [window, window_pid] : client_windows()) {
            if (window_pid == pid)
                return activate(window);
        }
        // A registered process without a window is brought to the front as without a desktop.
        if (psn.high != kDesktopHigh)
            return registry_.set_front(psn);
        return Error(ae::kProcNotFound, "no window of process " + std::to_string(pid));
    }

private:
    std::optional<pid_t> window_pid(Window window) const {
        const auto pid = display_->cardinals(window, display_->atom("_NET_WM_PID"), XA_CARDINAL);
        if (!pid || pid->empty() || pid->front() == 0 || pid->front() > 0x7fffffff)
            return std::nullopt;
        return static_cast<pid_t>(pid->front());
    }

    std::vector<std::pair<Window, pid_t>> client_windows() const {
        std::vector<std::pair<Window, pid_t>> windows;
        const auto clients =
            display_->cardinals(display_->root(), display_->atom("_NET_CLIENT_LIST"), XA_WINDOW);
        if (!clients)
            return windows;
        for (const unsigned long window : *clients) {
            if (const auto pid = window_pid(window))
                windows.emplace_back(window, *pid);
        }
        return windows;
    }

    std::optional<ae::ProcessInfo> registered_by_pid(pid_t pid) {
        auto list = registry_source_.processes();
        if (!list)
            return std::nullopt;
        for (const auto& process : *list) {
            if (process.pid == pid)
                return process;
        }
        return std::nullopt;
    }

    ae::ProcessInfo desktop_process(Window window, pid_t pid) const {
        ae::ProcessInfo info;
        info.psn = {kDesktopHigh, static_cast<uint32_t>(pid)};
        info.type = base::fourcc("APPL");
        info.pid = pid;
        // WM_CLASS holds the instance name, a zero byte, the class name, a zero byte.
        if (const auto wm_class = display_->bytes(window, XA_WM_CLASS)) {
            const std::size_t split = wm_class->find('\0');
            if (split != std::string::npos)
                info.name = wm_class->substr(split + 1, wm_class->find('\0', split + 1) - split - 1);
        }
        const std::string proc = "/proc/" + std::to_string(pid);
        if (info.name.empty()) {
            std::ifstream comm(proc + "/comm");
            std::getline(comm, info.name);
        }
        std::error_code error;
        info.location = std::filesystem::read_symlink(proc + "/exe", error);
        return info;
    }

    base::Result<void> activate(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = display_->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a request on the user's behalf, as a pager makes it
        event.xclient.data.l[1] = CurrentTime;
        if (XSendEvent(display_->get(), display_->root(), False,
                       SubstructureRedirectMask | SubstructureNotifyMask, &event) == 0)
            return Error(base::kIoErr, "the X server refused to activate a window");
        XFlush(display_->get());
        return {};
    }

    std::unique_ptr<X11Display> display_;
    ae::Registry registry_;
    ae::WatchedRegistryProcessSource registry_source_;
};

} // namespace

Result<std::unique_ptr<ae::ProcessSource>> make_x11_process_source(const ae::Registry& registry) {
    auto display = X11Display::open();
    if (!display)
        return display.error();
    return std::unique_ptr<ae::ProcessSource>(new X11ProcessSource(std::move(*display), registry));
}

} // namespace corvane::workspace::internal
