#include "mouse_agent/session/active_user.h"

#include "device_descriptions/device_descriptions.h"
#include "driverapi/requests.h"
#include "mouse_agent/ae/agent_events.h"
#include "mouse_agent/session/session_machine.h"
#include "platform/base/packed.h"

#include <algorithm>
#include <vector>

namespace corvane::mouse_agent {
namespace {

using agent_services::kDiagProgress;
using agent_services::timestamp;

void activate(AgentState& state) {
    if (state.prefs)
        state.prefs->load_user_preferences();
    if (!state.initialized_devices) {
        state.diag.diag_line("Updaing ADBID32 Firmware", kDiagProgress);
        (void)device_descriptions::updateADBID32Firmware(state.driver_services);
        state.diag.diag_line("Setting Device Descriptors", kDiagProgress);
        if (state.main_bundle)
            (void)device_descriptions::setDeviceDescriptors(state.channel, state.main_bundle->path());
        state.features.menu_extra->update_wheel_mouse_attached();
        state.initialized_devices = true;
    }
    state.session = SessionState::Active;
    state.diag.diag_printf("%s:TrackDeck Background: Background App Activating\n", timestamp().c_str());
    send_bkg_activate_ae_to_cp(state);
}

void deactivate(AgentState& state) {
    if (send_bkg_deactivate_ae_to_cp(state)) {
        state.diag.diag_printf("%s:TrackDeck Background:   (writing prefs)\n", timestamp().c_str());
        // Without a loaded tree there is nothing of this user's to write.
        if (state.prefs && state.prefs->loaded())
            (void)state.prefs->write_plist_prefs();
        state.active_app_sig = 0;
    }
    set_active_uid(state, ActiveUserChange::Release);
}

void apply(AgentState& state, SessionEvent event) {
    const SessionTransition transition = session_transition(state.session, event);
    switch (transition.action) {
    case SessionAction::None:
        state.session = transition.next;
        return;
    case SessionAction::Claim:
        state.session = transition.next;
        set_active_uid(state, ActiveUserChange::Claim);
        return;
    case SessionAction::Release:
        state.session = transition.next;
        set_active_uid(state, ActiveUserChange::Release);
        return;
    case SessionAction::Activate:
        // The state changes only once the preferences are in the driver.
        activate(state);
        return;
    case SessionAction::Deactivate:
        // Driver messages that arrive while the pane is asked are already ignored.
        state.session = transition.next;
        deactivate(state);
        return;
    }
}

} // namespace

std::array<uint8_t, kActiveUserRecordBytes> active_user_record(int32_t uid, ActiveUserChange change) {
    base::ByteWriter writer;
    writer.put_i32(uid).put_u16(static_cast<uint16_t>(change)).put_zeros(2);
    const std::vector<uint8_t> bytes = std::move(writer).take();
    std::array<uint8_t, kActiveUserRecordBytes> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

void set_active_uid(AgentState& state, ActiveUserChange change) {
    state.diag.diag_printf(change == ActiveUserChange::Claim
                               ? "%s:TrackDeck Background: Setting UID to %ld\n"
                               : "%s:TrackDeck Background: Clearing UID from %ld\n",
                           timestamp().c_str(), static_cast<long>(state.background_uid));
    auto record = active_user_record(state.background_uid, change);
    (void)driverapi::TDAccessGlobalData(state.channel, driverapi::kGlobalActiveUser,
                                        driverapi::ItemDirection::Write, record);
}

void handle_UID_event(AgentState& state, uint32_t code, uint64_t uid) {
    state.diag.diag_printf("%s:TrackDeck Background: UID Event with uid=%ld, action=%ld\n",
                           timestamp().c_str(), static_cast<long>(uid), static_cast<long>(code));
    state.diag.diag_printf("%s:TrackDeck Background:   (background_uid=%ld, user_session_active=%s)\n",
                           timestamp().c_str(), static_cast<long>(state.background_uid),
                           state.user_session_active() ? "true" : "false");
    if (code == driverapi::kCodeClaimAgain)
        apply(state, SessionEvent::ClaimRequested);
    else if (code == driverapi::kCodeUserIdentity)
        apply(state, uid == static_cast<uint32_t>(state.background_uid) ? SessionEvent::OwnUserConfirmed
                                                                        : SessionEvent::OtherUserConfirmed);
}

int32_t UserSessionActivatedNotificationHandler(AgentState& state) {
    state.diag.diag_printf("%s:TrackDeck Background: User Session Activated\n", timestamp().c_str());
    apply(state, SessionEvent::SessionActivated);
    return 0;
}

int32_t UserSessionDeactivatedNotificationHandler(AgentState& state) {
    state.diag.diag_printf("%s:TrackDeck Background: User Session & Background App Dectivated\n",
                           timestamp().c_str());
    apply(state, SessionEvent::SessionDeactivated);
    return 0;
}

} // namespace corvane::mouse_agent
