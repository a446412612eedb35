// The agent's side of the user-session plug-in: finds "FastUserSwitch.bundle" in the agent's resources,
// loads its executable, reads the session's user id and state, registers for switch notifications on the
// agent's run loop and unloads the executable again. Which backend an agent has is decided by which
// plug-in its bundle holds; the agent does not know.
//
// Nothing here is an error: a missing bundle, an executable that cannot be loaded, a missing function or
// a failing GetUserSessionInfo leave the defaults (uid 1, session active, no notifications), and the
// outcome says which piece was missing, with a text for logs.
//
// Ownership and callbacks: `UserSwitchNotifications` owns the run-loop watches lent to the plug-in and the
// handlers. The handlers run only as callbacks of that run loop (never inside `load_user_session` or
// `register_with`), and never after the object is destroyed; destroying it ends every watch and hands
// each one back to the plug-in. It must not be destroyed from inside a handler, and the run loop must
// outlive it. Not thread-safe.
#pragma once

#include "platform/cf/bundle.h"
#include "platform/runloop/run_loop.h"
#include "platform/session/user_session_abi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane::session {

struct SessionHandlers {
    std::function<void()> activated;
    std::function<void()> deactivated;
};

// Lends the plug-in the run loop (see user_session_abi.h) and calls the handlers for it.
class UserSwitchNotifications {
public:
    // Both handlers must be set.
    UserSwitchNotifications(runloop::RunLoop& loop, SessionHandlers handlers);
    ~UserSwitchNotifications();
    UserSwitchNotifications(const UserSwitchNotifications&) = delete;
    UserSwitchNotifications& operator=(const UserSwitchNotifications&) = delete;

    // Calls the plug-in's registration function with the activated and deactivated handlers, in that
    // order, and this object's host. Returns the plug-in's result.
    int32_t register_with(RegisterUserSwitchNotificationsFunction* register_function);

    // The watches the plug-in holds.
    [[nodiscard]] std::size_t watch_count() const { return watches_.size(); }

private:
    struct Watch;

    static int64_t watch_fd(void* host_context, int fd, UserSessionWatchCallback on_event,
                            UserSessionWatchCallback on_release, void* watch_context);
    static void unwatch_fd(void* host_context, int64_t watch);
    static int32_t call_activated(void* handler_context);
    static int32_t call_deactivated(void* handler_context);

    runloop::RunLoop& loop_;
    SessionHandlers handlers_;
    UserSessionHost host_;
    int64_t last_watch_ = 0;
    std::map<int64_t, std::unique_ptr<Watch>> watches_;
};

enum class SessionBundleOutcome {
    Registered,      // the session was read and notifications arranged
    RegisterFailed,  // the session was read, but the plug-in arranged no notifications
    NoBundle,        // no usable FastUserSwitch.bundle in the resources
    NotLoadable,     // its executable is missing or the dynamic linker refused it
    MissingFunction, // it does not export both functions
    NoSessionInfo,   // GetUserSessionInfo failed
};

struct UserSession {
    // 1 and true unless GetUserSessionInfo answered.
    uint32_t uid = 1;
    bool active = true;
    SessionBundleOutcome outcome = SessionBundleOutcome::NoBundle;
    // Why a piece was missing, for the log; empty when registered.
    std::string detail;
    // Set when registered: keep it for as long as the notifications are wanted.
    std::unique_ptr<UserSwitchNotifications> notifications;

    [[nodiscard]] bool registered() const { return outcome == SessionBundleOutcome::Registered; }
};

// Loads the session plug-in from `main_bundle`'s resources and registers `handlers` on `loop`.
UserSession load_user_session(const cf::Bundle& main_bundle, runloop::RunLoop& loop,
                              SessionHandlers handlers);

} // namespace corvane::session
