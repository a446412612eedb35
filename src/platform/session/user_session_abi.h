// The C interface between the agent and its user-session plug-in, the "FastUserSwitch" bundle in the
// agent's resources. The plug-in exports two functions, found by name:
//
//   GetUserSessionInfo(&uid, &active)
//     0 on success, with the session's user id and whether it is the active console session (1) or not
//     (0); a negative code otherwise, and the out-arguments are then not to be trusted.
//
//   RegisterUserSwitchNotifications(activated, deactivated, handler_context, host)
//     Arranges that `activated(handler_context)` is called whenever this session becomes the active one
//     and `deactivated(handler_context)` whenever it stops being so. Changes are counted from the state
//     GetUserSessionInfo last reported in this process (from the state at registration when it was never
//     called), so a switch between the two calls is still told. 0 on success; a negative code when
//     nothing was arranged, and then the plug-in keeps no watch.
//
// The plug-in cannot reach the agent's run loop, so the agent lends it one through `host`: the plug-in
// watches the fd that tells it of session changes, and the agent's own loop calls back into it. Handlers
// therefore run only as callbacks of the agent's run loop, on its thread: never from another thread,
// never inside RegisterUserSwitchNotifications. The arrangement keeps working after the agent unloads the
// plug-in's executable (it is loaded so that its code stays mapped) and lasts until the agent ends the
// watches, which hands each one back to the plug-in through its release callback.
//
// Codes are the platform's: -43 not found, -50 bad argument, -54 refused (unsafe or not permitted),
// -36 input/output error.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A session handler: called from the agent's run loop; returns 0.
typedef int32_t (*UserSessionHandler)(void* handler_context);

// A plug-in callback about one of its fd watches.
typedef void (*UserSessionWatchCallback)(void* watch_context);

// The run-loop services the agent lends the plug-in. The struct and its host_context stay valid until
// the last watch is released, so the plug-in may keep the pointer. Members are called on the agent's
// thread only.
typedef struct UserSessionHost {
    // sizeof(UserSessionHost) as the agent was built; members are only ever added at the end.
    uint32_t struct_size;
    void* host_context;

    // Watches `fd` (non-blocking, owned by the plug-in) for reading. `on_event(watch_context)` is called
    // from the loop whenever the fd is readable or in error, and once soon after the watch starts even if
    // it is not, so that the plug-in catches up with changes made before it was watching; this call itself
    // never calls back. `on_release(watch_context)` is called once when the agent ends the watch; neither
    // callback runs after it, and the plug-in frees its state and closes the fd there. Returns a watch id
    // > 0, or a negative code (and then neither callback is ever called).
    int64_t (*watch_fd)(void* host_context, int fd, UserSessionWatchCallback on_event,
                        UserSessionWatchCallback on_release, void* watch_context);

    // Ends a watch at the plug-in's request, also from inside its own on_event. Neither callback runs
    // again, on_release included: the plug-in keeps its state and frees it itself.
    void (*unwatch_fd)(void* host_context, int64_t watch);
} UserSessionHost;

typedef int32_t GetUserSessionInfoFunction(uint32_t* uid, uint8_t* active);
typedef int32_t RegisterUserSwitchNotificationsFunction(UserSessionHandler activated,
                                                        UserSessionHandler deactivated, void* handler_context,
                                                        const UserSessionHost* host);

// What a plug-in defines; the agent only looks the names up.
__attribute__((visibility("default"))) GetUserSessionInfoFunction GetUserSessionInfo;
__attribute__((visibility("default")))
RegisterUserSwitchNotificationsFunction RegisterUserSwitchNotifications;

#ifdef __cplusplus
}
#endif
