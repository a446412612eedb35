#include "mouse_agent/core/driver_link.h"

#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "mouse_agent/core/agent.h"
#include "mouse_agent/events/driver_events.h"
#include "mouse_agent/session/active_user.h"

#include <cstdio>

namespace corvane::mouse_agent {
namespace {

using agent_services::kDiagProgress;

int32_t check_driver_version(AgentState& state) {
    state.diag.diag_line("Checking driver version", kDiagProgress);
    driverapi::mouse_version_info info;
    info.size = driverapi::mouse_version_info::kSize;
    // The record decides, not the request's result: a driver without mice still answers with its
    // version, and a failed read leaves version 0, a mismatch.
    (void)driverapi::GetMouseInfo(state.channel, info);
    if (info.version == kExpectedDriverVersion && info.stage == kExpectedDriverStage)
        return 0;
    std::fprintf(stderr,
                 "TrackDeck Background: Driver version mismatch.\n\t\t\tDriver Version: 0x%x(0x%x)\n"
                 "    App Version: 0x%x(0x%x)\n",
                 static_cast<unsigned>(info.version), static_cast<unsigned>(info.stage),
                 static_cast<unsigned>(kExpectedDriverVersion), static_cast<unsigned>(kExpectedDriverStage));
    return kDriverVersionMismatch;
}

// The notification port's source: delivers its notices, and notices when the host closed the port (the
// port then stops watching the host, so this does not run again for it).
base::Result<runloop::FdWatch> watch_notify_port(AgentState& state) {
    return state.loop.add_fd(state.td_notifyPort->fd(), runloop::FdEvents::Readable,
                             [&state](runloop::FdEvents) {
                                 if (state.td_notifyPort)
                                     (void)state.td_notifyPort->dispatch();
                                 if (state.td_notifyPort && !state.td_notifyPort->connected())
                                     check_driver_link_soon(state);
                             });
}

void release_ports(AgentState& state) {
    state.driver_match.reset();
    state.driver_interest.reset();
    state.notify_port_source.remove();
    state.td_notifyPort.reset();
    state.td_masterPort.reset();
}

// Whether everything the attached agent relies on is still there. The interest notification ends when
// the driver says its service is terminated (td_notify).
bool link_intact(const AgentState& state) {
    return state.td_notifyPort && state.td_notifyPort->connected() && state.driver_interest.active() &&
           state.channel.driver_connected();
}

void lose_driver(AgentState& state) {
    std::fputs("TrackDeck Background: the driver went away; waiting for it to come back\n", stderr);
    std::fflush(stderr);
    state.diag.diag_printf("%s:TrackDeck Background: Driver lost; waiting for a driver\n",
                           state.diag.timestamp().c_str());
    state.driver_link = DriverLink::Waiting;
    release_ports(state);
    // The host closed the connection with its service: nothing can be released in the driver.
    state.channel.abandon_connection();
    // The tree reflects a driver that is gone; the next activation loads it into the new one.
    if (state.prefs)
        state.prefs->release_preferences();
    if (state.session == SessionState::Active)
        state.session = SessionState::Waiting;
    state.initialized_devices = false;
    wait_for_driver(state);
}

// The registry answers: wait for the driver's first match. False when it cannot be reached.
bool watch_registry(AgentState& state) {
    auto master = state.driver_services.master_port();
    if (!master)
        return false;
    auto port = (*master)->create_notification_port();
    if (!port)
        return false;
    state.td_masterPort = std::move(*master);
    state.td_notifyPort = std::move(*port);
    auto source = watch_notify_port(state);
    auto match = source ? state.td_notifyPort->add_matching_notification(
                              iokit::MatchEvent::FirstMatch, driverapi::kDriverClassName,
                              [&state](const iokit::Service&) { check_driver_link_soon(state); })
                        : base::Result<iokit::MatchingSubscription>(base::Error(source.code()));
    if (!source || !match) {
        release_ports(state);
        return false;
    }
    state.notify_port_source = std::move(*source);
    state.driver_match = std::move(match->subscription);
    if (!match->existing.empty())
        check_driver_link_soon(state);
    return true;
}

void try_attach(AgentState& state) {
    if (!state.td_notifyPort || !state.td_notifyPort->connected() || !state.td_masterPort) {
        // The registry went away while the agent waited for a match.
        wait_for_driver(state);
        return;
    }
    auto services = state.td_masterPort->matching_services(driverapi::kDriverClassName);
    if (!services || services->empty() || services->front().registry_id == state.refused_driver)
        return;
    const uint64_t candidate = services->front().registry_id;
    release_ports(state);
    if (attach_driver(state) != 0) {
        // Said why on standard error; this service is not tried again.
        release_ports(state);
        state.channel.DisconnectFromDriver();
        state.driver_link = DriverLink::Waiting;
        wait_for_driver(state);
        state.refused_driver = candidate;
        return;
    }
    std::fputs("TrackDeck Background: attached to the driver again\n", stderr);
    std::fflush(stderr);
    state.diag.diag_printf("%s:TrackDeck Background: Driver attached again\n",
                           state.diag.timestamp().c_str());
    if (state.user_session_active())
        set_active_uid(state, ActiveUserChange::Claim);
}

void check_driver_link(AgentState& state) {
    if (state.driver_attached()) {
        if (!link_intact(state))
            lose_driver(state);
        return;
    }
    try_attach(state);
}

} // namespace

bool driver_service_present(AgentState& state) {
    auto master = state.driver_services.master_port();
    if (!master)
        return false;
    auto services = (*master)->matching_services(driverapi::kDriverClassName);
    return services && !services->empty();
}

int32_t attach_driver(AgentState& state) {
    if (state.channel.ConnectToDriver() == 0) {
        std::fputs("TrackDeck Background: could not connect to driver\n", stderr);
        return kCouldNotConnectToDriver;
    }
    state.driver_link = DriverLink::Attached;
    // Events queued before the agent attached are not the user's to act on now.
    poll_driver_events(state, EventHandling::Discard);

    if (const int32_t result = register_event_notifications(state); result != 0)
        return result;
    return check_driver_version(state);
}

int32_t register_event_notifications(AgentState& state) {
    auto master = state.driver_services.master_port();
    if (!master) {
        std::fputs("TrackDeck Background: Unable to create Master port\n", stderr);
        return kMasterPortFailed;
    }
    state.td_masterPort = std::move(*master);

    auto port = state.td_masterPort->create_notification_port();
    if (!port) {
        std::fputs("TrackDeck Background: Unable to create Notification port\n", stderr);
        return kNotificationPortFailed;
    }
    state.td_notifyPort = std::move(*port);
    auto source = watch_notify_port(state);
    if (!source) {
        std::fputs("TrackDeck Background: Unable to create Notification port\n", stderr);
        return kNotificationPortFailed;
    }
    state.notify_port_source = std::move(*source);

    iokit::UserClient* connection = state.channel.ctd_connect();
    auto service = connection != nullptr ? connection->service()
                                         : base::Result<iokit::Service>(base::Error(base::kParamErr));
    if (!service) {
        std::fputs("TrackDeck Background: Unable to get service for notifications\n", stderr);
        return kDriverServiceFailed;
    }
    auto interest = state.td_notifyPort->add_interest_notification(
        *service, [&state](const iokit::Service&, uint32_t message_type, uint64_t argument) {
            td_notify(state, message_type, argument);
        });
    if (!interest) {
        std::fputs("TrackDeck Background: Unable to setup interest notification\n", stderr);
        return kInterestNotificationFailed;
    }
    state.driver_interest = std::move(*interest);
    return 0;
}

void wait_for_driver(AgentState& state) {
    state.driver_retry.invalidate();
    release_ports(state);
    if (watch_registry(state))
        return;
    auto retry = state.loop.add_one_shot(kDriverRetryInterval, [&state] {
        // A registry that comes back is a new one: a service refused before may be another now.
        state.refused_driver = 0;
        wait_for_driver(state);
    });
    if (retry)
        state.driver_retry = std::move(*retry);
    else
        state.diag.diag_printf("%s:TrackDeck Background: cannot wait for the driver (%d)\n",
                               state.diag.timestamp().c_str(), retry.code());
}

void check_driver_link_soon(AgentState& state) {
    if (state.driver_check.is_registered())
        return;
    auto check = state.loop.add_one_shot(runloop::Duration::zero(), [&state] { check_driver_link(state); });
    if (check)
        state.driver_check = std::move(*check);
    else
        state.diag.diag_printf("%s:TrackDeck Background: cannot check the driver link (%d)\n",
                               state.diag.timestamp().c_str(), check.code());
}

void release_driver(AgentState& state) {
    state.driver_check.invalidate();
    state.driver_retry.invalidate();
    release_ports(state);
    state.channel.DisconnectFromDriver();
}

} // namespace corvane::mouse_agent
