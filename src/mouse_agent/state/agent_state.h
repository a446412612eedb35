// The mouse agent's process-wide state: what the system keeps in globals, held in one object that every
// part of the agent is handed explicitly. It also holds the services the agent talks through (run loop,
// driver services, driver channel, diagnostic log, Apple-event transport, preferences) and the seams of
// the features other modules carry out.
//
// The agent is one thread: every entry into it is a callback of `loop`, so nothing here is locked.
// Ownership: the state owns the channel, ports, subscriptions, timer, transport and session watches; the
// loop, the driver services and the preference domains are main's and must outlive the state. Members
// are declared so that those that depend on others go first when the state is destroyed.
#pragma once

#include "agent_services/diaglog/diag_log.h"
#include "driverapi/driver_channel.h"
#include "mouse_agent/features/features.h"
#include "mouse_agent/state/agent_preferences.h"
#include "mouse_agent/state/frontmost_application.h"
#include "platform/ae/transport.h"
#include "platform/cf/bundle.h"
#include "platform/cf/preferences.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/notification_port.h"
#include "platform/runloop/run_loop.h"
#include "platform/session/session_bundle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::mouse_agent {

// Where the agent stands with its login session and the driver. The system's two flags are views of it:
// `background_app_active` is Active, `user_session_active` is anything but Away.
enum class SessionState {
    Waiting, // the session is in front; the driver has not confirmed this user yet
    Active,  // the driver serves this user: events are handled
    Away,    // the session was switched away; the driver is released
};

std::string_view to_string(SessionState state);

// Result codes of start-up.
enum AgentResult : int32_t {
    kCouldNotConnectToDriver = -10010,
    kDriverVersionMismatch = -10011,
    kMasterPortFailed = -10021,
    kNotificationPortFailed = -10022,
    kDriverServiceFailed = -10023,
    kInterestNotificationFailed = -10024,
};

// The driver this agent works with.
inline constexpr uint16_t kExpectedDriverVersion = 0x0300;
inline constexpr uint8_t kExpectedDriverStage = 1;

// Whether the agent holds a connection to the driver (core/driver_link.h). Start-up attaches; a driver
// that goes away leaves the agent Waiting until a driver service appears again.
enum class DriverLink { Attached, Waiting };

// The user id the agent claims when no session information is available.
inline constexpr int32_t kFallbackUid = 1;

class AgentState {
public:
    // `wall_clock` stamps the diagnostic log's lines.
    AgentState(runloop::RunLoop& loop, iokit::DriverServices& driver_services, cf::Preferences& preferences,
               std::optional<cf::Bundle> main_bundle,
               agent_services::WallClock wall_clock = agent_services::system_wall_clock());
    ~AgentState();
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;

    [[nodiscard]] bool background_app_active() const { return session == SessionState::Active; }
    [[nodiscard]] bool driver_attached() const { return driver_link == DriverLink::Attached; }
    [[nodiscard]] bool user_session_active() const { return session != SessionState::Away; }

    // Ends the run loop's run (the quit Apple event, SIGTERM and SIGINT).
    void quit() { loop.stop(); }

    // What main lends.
    runloop::RunLoop& loop;
    iokit::DriverServices& driver_services;
    cf::Preferences& preferences;
    const std::optional<cf::Bundle> main_bundle;

    agent_services::DiagLog diag;
    // driver_connected, ctd_connect, in_shmem, out_shmem.
    driverapi::DriverChannel channel;
    Features features;
    // pref_data.
    std::unique_ptr<AgentPreferences> prefs;

    SessionState session = SessionState::Waiting;
    int32_t background_uid = kFallbackUid;
    FrontmostApplication front_app;
    int16_t timer_driver_poll_count = 0;
    bool removed_login_item = false;
    bool initialized_devices = false;
    // The driver's refusal of a claim was said (once per run: the driver asks for claims again and again).
    bool claim_refusal_said = false;

    DriverLink driver_link = DriverLink::Waiting;
    std::unique_ptr<iokit::MasterPort> td_masterPort;
    std::unique_ptr<iokit::NotificationPort> td_notifyPort;
    runloop::FdWatch notify_port_source;
    iokit::Subscription driver_interest;
    // While waiting: the first-match notification for the driver's class, or the retry timer when the
    // registry itself cannot be reached; and the check of the link that a lost driver schedules.
    iokit::Subscription driver_match;
    runloop::Timer driver_retry;
    runloop::Timer driver_check;
    // A service whose attach failed (another version): not tried again until the registry comes back.
    uint64_t refused_driver = 0;

    std::unique_ptr<ae::Transport> transport;
    std::unique_ptr<session::UserSwitchNotifications> session_notifications;
    runloop::Timer agent_timer;
};

} // namespace corvane::mouse_agent
