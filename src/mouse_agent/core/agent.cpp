/*
 * Drives the agent's life over one AgentState. Set-up configures diagnostics, attaches to the
 * driver or starts waiting for it, installs Apple-event handlers, reads the user session, claims
 * the driver for an active session and installs the repeating timer. Shutdown undoes these in
 * order: the claim is released before the driver connection, and every caller into the agent is
 * removed before the final diagnostic lines. In between, td_notify routes driver messages by code,
 * and agent_timer_tick polls the queue, removes the login item once and follows the front
 * application.
 */
#include "mouse_agent/core/agent.h"

#include "driverapi/driver_messages.h"
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "mouse_agent/ae/agent_events.h"
#include "mouse_agent/core/driver_link.h"
#include "mouse_agent/events/driver_events.h"
#include "mouse_agent/session/active_user.h"
#include "platform/base/paths.h"

#include <unistd.h>

#include <cstdio>

namespace corvane::mouse_agent {
namespace {

using agent_services::kDiagHeader;
using agent_services::kDiagProgress;

// The window stays hidden, and the log is appended to the file in the shared folder, up to 500
// lines; these values are set before the diagnostics domain's settings are read.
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

// Header lines use the header level; "Connecting to Driver" uses the progress level because the
// driver attach follows it.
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

// Any missing piece leaves uid 1 and an active session, and no notifications.
void load_session_bundle(AgentState& state) {
    if (!state.main_bundle)
        return;
    // The handlers capture state by reference; cleanup resets session_notifications, so they
    // cannot run after shutdown.
    session::SessionHandlers handlers{
        [&state] { (void)UserSessionActivatedNotificationHandler(state); },
        [&state] { (void)UserSessionDeactivatedNotificationHandler(state); },
    };
    session::UserSession session =
        session::load_user_session(*state.main_bundle, state.loop, std::move(handlers));
    // A failed registration still carries the uid and activity that were read, so both outcomes
    // are used; any other outcome leaves state as it was.
    const bool read = session.outcome == session::SessionBundleOutcome::Registered ||
                      session.outcome == session::SessionBundleOutcome::RegisterFailed;
    if (!read)
        return;
    state.background_uid = static_cast<int32_t>(session.uid);
    // An active session only waits here; activation comes later, after the claim below.
    state.session = session.active ? SessionState::Waiting : SessionState::Away;
    state.session_notifications = std::move(session.notifications);
    state.diag.diag_printf("%s:TrackDeck Background - UID = %ld, user session is %s, getuid() is %ld\n",
                           state.diag.timestamp().c_str(), static_cast<long>(state.background_uid),
                           session.active ? "active" : "inactive", static_cast<long>(getuid()));
}

} // namespace

int32_t setup_backgroundapp(AgentState& state, MissingDriver missing) {
    configure_diagnostics(state);
    write_report_header(state);

    // With Fail the attach is always tried and any failure ends start-up. With Wait it is tried
    // only when the registry lists the service, and only a connect failure is forgiven: the
    // channel is disconnected and start-up goes on unattached. Under Wait, a version mismatch or a
    // notification failure still returns its code.
    if (missing == MissingDriver::Fail || driver_service_present(state)) {
        const int32_t result = attach_driver(state);
        if (result == kCouldNotConnectToDriver && missing == MissingDriver::Wait)
            state.channel.DisconnectFromDriver();
        else if (result != 0)
            return result;
    }
    if (!state.driver_attached()) {
        std::fputs("TrackDeck Background: waiting for the driver\n", stderr);
        std::fflush(stderr);
        state.diag.diag_line("Waiting for the driver", kDiagProgress);
    }

    state.diag.diag_line("Initializing AE Handlers", kDiagProgress);
    // An Apple-event failure ends start-up even when the driver is attached; cleanup handles the
    // partly built state.
    if (const int32_t result = install_apple_event_handlers(state); result != 0)
        return result;

    // After the session is read: attached with an active session claims the driver; attached with
    // an inactive session does nothing until a session notification arrives; unattached starts
    // waiting, which watches the registry or retries later.
    load_session_bundle(state);
    // The driver answers a claim with code 14, on which the agent loads the preferences and activates.
    if (state.driver_attached() && state.user_session_active())
        set_active_uid(state, ActiveUserChange::Claim);
    else if (!state.driver_attached())
        wait_for_driver(state);

    state.diag.diag_line("Installing Appset Timer", kDiagProgress);
    // The timer is kept in state so that cleanup can invalidate it; a failed installation returns
    // its code.
    auto timer = state.loop.add_timer(kTimerFirstFire, kTimerInterval, [&state] { agent_timer_tick(state); });
    if (!timer)
        return timer.code();
    state.agent_timer = std::move(*timer);

    // This is the last step, so a failure above never leaves a menu extra set up.
    state.features.menu_extra->setup_menu_extra();
    return 0;
}

int cleanup_backgroundapp(AgentState& state) {
    state.features.menu_extra->unload_menu_extra();
    // The claim is released only while a notification port, the driver and either activity are
    // present, and before release_driver closes the channel the release needs.
    if (state.td_notifyPort && state.driver_attached() &&
        (state.background_app_active() || state.user_session_active()))
        set_active_uid(state, ActiveUserChange::Release);
    release_driver(state);
    // Released only if loaded, since losing the driver may already have released them.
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

void td_notify(AgentState& state, uint32_t message_type, uint64_t argument) {
    if (message_type == iokit::kIOMessageServiceIsTerminated) {
        // Nothing more comes from this service; the link is checked once the port's notices are out.
        state.driver_interest.reset();
        check_driver_link_soon(state);
        return;
    }
    // Messages that do not carry a driver code are ignored.
    const auto code = driverapi::driver_message_code(message_type);
    if (!code)
        return;
    // These two codes reach handle_UID_event whatever the activity; every other code is dropped
    // while the agent is inactive.
    if (*code == driverapi::kCodeUserIdentity || *code == driverapi::kCodeClaimAgain) {
        handle_UID_event(state, *code, argument);
        return;
    }
    if (!state.background_app_active())
        return;
    // A queued-events notice reads the driver's queue; any other code is handled directly as an
    // event, narrowed to int16, with no data.
    if (*code == driverapi::kCodeEventsQueued)
        poll_driver_events(state, EventHandling::Handle);
    else
        handle_driver_event(state, static_cast<int16_t>(*code), {});
}

void agent_timer_tick(AgentState& state) {
    // The count stops at the threshold, so the fallback read keeps coming however long the agent waits.
    if (state.timer_driver_poll_count < kPollFallbackTicks)
        ++state.timer_driver_poll_count;
    // Once the count sits at the threshold, every tick reads the queue while active. Starting from
    // 0 with no reset, tick 50 comes 1.0 + 49 × 0.2 = 10.8 s after installation. The login item is
    // removed on the first such tick, whether active or not, and never again.
    if (state.timer_driver_poll_count >= kPollFallbackTicks) {
        if (state.background_app_active())
            poll_driver_events(state, EventHandling::Handle);
        if (!state.removed_login_item) {
            state.features.login_item->remove_login_item();
            state.removed_login_item = true;
        }
    }
    // Checked on every tick while active, so a new front application is noticed within 0.2 s.
    if (state.background_app_active())
        state.features.frontmost_app->check_front_app();
}

} // namespace corvane::mouse_agent
