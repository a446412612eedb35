#include "platform/session/internal/switch_monitor.h"

#include <optional>

namespace corvane::session::internal {
namespace {

// What the agent was last told by GetUserSessionInfo. The two exported functions share no handle, and
// a registration must count changes from what the agent believes, so this one fact is process-wide.
std::optional<bool>& last_reported_active() {
    static std::optional<bool> active;
    return active;
}

} // namespace

base::Status SwitchMonitor::start(std::unique_ptr<SwitchMonitor> monitor, SessionHandlerSet handlers,
                                  const UserSessionHost* host) {
    if (handlers.activated == nullptr || handlers.deactivated == nullptr)
        return base::Error(base::kParamErr, "a session handler is missing");
    if (host == nullptr || host->struct_size < sizeof(UserSessionHost) || host->watch_fd == nullptr ||
        host->unwatch_fd == nullptr)
        return base::Error(base::kParamErr, "the host lends no run loop");
    if (auto reported = last_reported_active()) {
        monitor->active_ = *reported;
    } else {
        auto now = monitor->session_active();
        if (!now)
            return now.error();
        monitor->active_ = *now;
    }
    monitor->handlers_ = handlers;
    monitor->host_ = host;
    const int64_t watch = host->watch_fd(host->host_context, monitor->fd(), &SwitchMonitor::on_event,
                                         &SwitchMonitor::on_release, monitor.get());
    if (watch <= 0)
        return base::Error(watch < 0 ? static_cast<int32_t>(watch) : base::kParamErr,
                           "the host refused the watch");
    // The host calls back only from its loop, so the id is in place before the first event.
    monitor->watch_ = watch;
    monitor.release();
    return {};
}

void SwitchMonitor::on_event(void* watch_context) {
    auto* monitor = static_cast<SwitchMonitor*>(watch_context);
    if (!monitor->drain()) {
        monitor->host_->unwatch_fd(monitor->host_->host_context, monitor->watch_);
        delete monitor;
        return;
    }
    auto active = monitor->session_active();
    if (!active || *active == monitor->active_)
        return;
    monitor->active_ = *active;
    const SessionHandlerSet& handlers = monitor->handlers_;
    (*active ? handlers.activated : handlers.deactivated)(handlers.context);
}

void SwitchMonitor::on_release(void* watch_context) {
    delete static_cast<SwitchMonitor*>(watch_context);
}

int32_t report_session_info(const base::Result<SessionInfo>& info, uint32_t* uid, uint8_t* active) {
    if (uid == nullptr || active == nullptr)
        return base::kParamErr;
    if (!info)
        return info.code();
    *uid = info->uid;
    *active = info->active ? 1 : 0;
    last_reported_active() = info->active;
    return 0;
}

} // namespace corvane::session::internal
