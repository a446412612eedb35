// What every session plug-in shares: the two exported functions' common work around a backend that can
// read the session's state and names one fd that becomes readable when it may have changed.
//
// A registration is a SwitchMonitor handed to the agent's host: the host owns it from `start` until it
// releases the watch (or until the monitor gives up on a broken fd and frees itself). The monitor tells
// the agent only of changes of the active flag, never the same state twice in a row. A state that cannot
// be read (a file half written, a session record gone) is no change.
#pragma once

#include "platform/base/result.h"
#include "platform/session/user_session_abi.h"

#include <cstdint>
#include <memory>

namespace corvane::session::internal {

struct SessionInfo {
    uint32_t uid = 0;
    bool active = false;
};

struct SessionHandlerSet {
    UserSessionHandler activated = nullptr;
    UserSessionHandler deactivated = nullptr;
    void* context = nullptr;
};

class SwitchMonitor {
public:
    virtual ~SwitchMonitor() = default;
    SwitchMonitor(const SwitchMonitor&) = delete;
    SwitchMonitor& operator=(const SwitchMonitor&) = delete;

    // Checks the arguments and hands `monitor` to the host. Changes are counted from the state last
    // reported by `report_session_info`, else from the state now.
    static base::Status start(std::unique_ptr<SwitchMonitor> monitor, SessionHandlerSet handlers,
                              const UserSessionHost* host);

protected:
    SwitchMonitor() = default;

    // The non-blocking fd to watch; it stays open for the monitor's life.
    [[nodiscard]] virtual int fd() const = 0;
    // Consumes whatever made the fd readable (nothing, when it is not). A failure stops the monitor.
    virtual base::Status drain() = 0;
    virtual base::Result<bool> session_active() = 0;

private:
    static void on_event(void* watch_context);
    static void on_release(void* watch_context);

    SessionHandlerSet handlers_;
    const UserSessionHost* host_ = nullptr;
    int64_t watch_ = 0;
    bool active_ = false;
};

// GetUserSessionInfo's common part: fills the out-arguments from `info` and remembers the state as the
// one the agent now believes. Returns 0 or the failure's code.
int32_t report_session_info(const base::Result<SessionInfo>& info, uint32_t* uid, uint8_t* active);

} // namespace corvane::session::internal
