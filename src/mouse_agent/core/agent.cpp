#include "mouse_agent/core/agent.h"

#include "driverapi/driver_messages.h"
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "mouse_agent/ae/agent_events.h"
#include "mouse_agent/events/driver_events.h"
#include "mouse_agent/session/active_user.h"
#include "platform/base/paths.h"

#include <unistd.h>

#include <cstdio>

namespace corvane::mouse_agent {
namespace {

using agent_services::kDiagHeader;
using agent_services::kDiagProgress;

void configure_diagnostics(AgentState& state) {
    agent_services::DiagWindowInfo info;
    info.title = "TrackDeck Background Diagnostics";
    info.file_name = (base::paths::shared_folder() / kDiagnosticsFileName).string();
    info.x = 100;
    info.y = 300;
    info.width = 700;
    info.height = 300;
    info.max_lines = 500;
    info.show_window = false;
    info.append = true;
    state.diag.cc_diag_set_window_info(info);
    state.diag.cc_diag_read_info(state.preferences, kDiagnosticsDomain);
}

void write_report_header(AgentState& state) {
    state.diag.diag_line(" ", kDiagHeader);
    state.diag.diag_line("===============================", kDiagHeader);
    state.diag.diag_line("TrackDeck Background.app Diagnostic Report", kDiagHeader);
    state.diag.diag_timestamp(kDiagHeader);
    state.diag.diag_line(" ", kDiagHeader);
    state.diag.diag_line("------------------", kDiagProgress);
    state.diag.diag_line("Connecting to Driver", kDiagProgress);
}

void write_report_trailer(AgentState& state) {
    state.diag.diag_line(" ", kDiagHeader);
    state.diag.diag_timestamp(kDiagHeader);
    state.diag.diag_line("End of TrackDeck Background.app Diagnostic Report", kDiagHeader);
    state.diag.diag_line(">>>>>>>>>>>>>>>><<<<<<<<<<<<<<<", kDiagHeader);
}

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

// Any missing piece leaves uid 1 and an active session, and no notifications.
void load_session_bundle(AgentState& state) {
    if (!state.main_bundle)
        return;
    session::SessionHandlers handlers{
        [&state] { (void)UserSessionActivatedNotificationHandler(state); },
        [&state] { (void)UserSessionDeactivatedNotificationHandler(state); },
    };
    session::UserSession session =
        session::load_user_session(*state.main_bundle, state.loop, std::move(handlers));
    const bool read = session.outcome == session::SessionBundleOutcome::Registered ||
                      session.outcome == session::SessionBundleOutcome::RegisterFailed;
    if (!read)
        return;
    state.background_uid = static_cast<int32_t>(session.uid);
    state.session = session.active ? SessionState::Waiting : SessionState::Away;
    state.session_notifications = std::move(session.notifications);
    state.diag.diag_printf("%s:TrackDeck Background - UID = %ld, user session is %s, getuid() is %ld\n",
                           agent_services::timestamp().c_str(), static_cast<long>(state.background_uid),
                           session.active ? "active" : "inactive", static_cast<long>(getuid()));
}

} // namespace

int32_t setup_backgroundapp(AgentState& state) {
    configure_diagnostics(state);
    write_report_header(state);

    if (state.channel.ConnectToDriver() == 0) {
        std::fputs("TrackDeck Background: could not connect to driver\n", stderr);
        return kCouldNotConnectToDriver;
    }
    // Events queued before the agent ran are not the user's to act on now.
    poll_driver_events(state, EventHandling::Discard);

    if (const int32_t result = register_event_notifications(state); result != 0)
        return result;
    if (const int32_t result = check_driver_version(state); result != 0)
        return result;

    state.diag.diag_line("Initializing AE Handlers", kDiagProgress);
    if (const int32_t result = install_apple_event_handlers(state); result != 0)
        return result;

    load_session_bundle(state);
    // The driver answers a claim with code 14, on which the agent loads the preferences and activates.
    if (state.user_session_active())
        set_active_uid(state, ActiveUserChange::Claim);

    state.diag.diag_line("Installing Appset Timer", kDiagProgress);
    auto timer = state.loop.add_timer(kTimerFirstFire, kTimerInterval, [&state] { agent_timer_tick(state); });
    if (!timer)
        return timer.code();
    state.agent_timer = std::move(*timer);

    state.features.menu_extra->setup_menu_extra();
    return 0;
}

int cleanup_backgroundapp(AgentState& state) {
    state.features.menu_extra->unload_menu_extra();
    if (state.td_notifyPort) {
        if (state.background_app_active() || state.user_session_active())
            set_active_uid(state, ActiveUserChange::Release);
        state.driver_interest.reset();
        state.notify_port_source.remove();
        state.td_notifyPort.reset();
    }
    state.td_masterPort.reset();
    state.channel.DisconnectFromDriver();
    if (state.prefs && state.prefs->loaded())
        state.prefs->release_preferences();
    // From here on nothing calls into the agent: no ticks, no session changes, no Apple events (the
    // registration is withdrawn, so the pane no longer finds the agent).
    state.agent_timer.invalidate();
    state.session_notifications.reset();
    state.transport.reset();
    write_report_trailer(state);
    return state.diag.close_diagnostic_window();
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
    auto source = state.td_notifyPort->add_to_run_loop(state.loop);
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

void td_notify(AgentState& state, uint32_t message_type, uint64_t argument) {
    const auto code = driverapi::driver_message_code(message_type);
    if (!code)
        return;
    if (*code == driverapi::kCodeUserIdentity || *code == driverapi::kCodeClaimAgain) {
        handle_UID_event(state, *code, argument);
        return;
    }
    if (!state.background_app_active())
        return;
    if (*code == driverapi::kCodeEventsQueued)
        poll_driver_events(state, EventHandling::Handle);
    else
        handle_driver_event(state, static_cast<int16_t>(*code), {});
}

void agent_timer_tick(AgentState& state) {
    // The count stops at the threshold, so the fallback read keeps coming however long the agent waits.
    if (state.timer_driver_poll_count < kPollFallbackTicks)
        ++state.timer_driver_poll_count;
    if (state.timer_driver_poll_count >= kPollFallbackTicks) {
        if (state.background_app_active())
            poll_driver_events(state, EventHandling::Handle);
        if (!state.removed_login_item) {
            state.features.login_item->remove_login_item();
            state.removed_login_item = true;
        }
    }
    if (state.background_app_active())
        state.features.frontmost_app->check_front_app();
}

} // namespace corvane::mouse_agent
