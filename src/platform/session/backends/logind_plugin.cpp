// The session plug-in for systems with logind: this process's login session is active when it is the
// active session of its seat. A process outside any session (started by the user's service manager)
// goes by the user's graphical session, and failing that by whether the user has an active session at
// all; on a system not run by systemd there is no answer. Changes are seen through a login monitor
// whose fd the agent's run loop watches.

#include "platform/base/posix_error.h"
#include "platform/session/internal/switch_monitor.h"
#include "platform/session/user_session_abi.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::session {
namespace {

using base::Error;
using base::Result;
using internal::SessionInfo;

// An sd-login result (a negative errno) as one of our codes.
Error login_error(int result, const std::string& what) {
    return Error(base::code_for_errno(-result), what);
}

// Takes a string sd-login allocated.
std::string take(char* text) {
    std::string copy(text);
    std::free(text);
    return copy;
}

// The session this process belongs to, else the user's graphical session.
std::optional<std::string> own_session() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) >= 0)
        return take(session);
    if (sd_uid_get_display(getuid(), &session) >= 0)
        return take(session);
    return std::nullopt;
}

Result<SessionInfo> read_session() {
    if (auto session = own_session()) {
        uid_t uid = 0;
        if (int result = sd_session_get_uid(session->c_str(), &uid); result < 0)
            return login_error(result, "session " + *session + ": no user");
        const int active = sd_session_is_active(session->c_str());
        if (active < 0)
            return login_error(active, "session " + *session + ": state unknown");
        return SessionInfo{static_cast<uint32_t>(uid), active > 0};
    }
    // Without systemd there is no logind to ask, and "offline" would only mean that.
    if (sd_booted() <= 0)
        return Error(base::kFnfErr, "no login manager");
    char* state = nullptr;
    if (int result = sd_uid_get_state(getuid(), &state); result < 0)
        return login_error(result, "no login session for this user");
    return SessionInfo{static_cast<uint32_t>(getuid()), take(state) == "active"};
}

class LoginMonitor final : public internal::SwitchMonitor {
public:
    explicit LoginMonitor(sd_login_monitor* monitor) : monitor_(monitor) {}
    ~LoginMonitor() override { sd_login_monitor_unref(monitor_); }

protected:
    [[nodiscard]] int fd() const override { return sd_login_monitor_get_fd(monitor_); }

    base::Status drain() override {
        if (int result = sd_login_monitor_flush(monitor_); result < 0)
            return login_error(result, "the login monitor failed");
        return {};
    }

    Result<bool> session_active() override {
        auto session = read_session();
        if (!session)
            return session.error();
        return session->active;
    }

private:
    sd_login_monitor* monitor_;
};

Result<std::unique_ptr<internal::SwitchMonitor>> watch_logins() {
    sd_login_monitor* monitor = nullptr;
    // Every category: a seat's active session, the sessions and the users' states all bear on the answer.
    if (int result = sd_login_monitor_new(nullptr, &monitor); result < 0)
        return login_error(result, "no login monitor");
    auto owned = std::make_unique<LoginMonitor>(monitor);
    return std::unique_ptr<internal::SwitchMonitor>(std::move(owned));
}

} // namespace
} // namespace corvane::session

extern "C" int32_t GetUserSessionInfo(uint32_t* uid, uint8_t* active) {
    return corvane::session::internal::report_session_info(corvane::session::read_session(), uid, active);
}

extern "C" int32_t RegisterUserSwitchNotifications(UserSessionHandler activated,
                                                   UserSessionHandler deactivated, void* handler_context,
                                                   const UserSessionHost* host) {
    auto monitor = corvane::session::watch_logins();
    if (!monitor)
        return monitor.code();
    return corvane::session::internal::SwitchMonitor::start(std::move(*monitor),
                                                            {activated, deactivated, handler_context}, host)
        .code();
}
