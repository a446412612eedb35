/*
 * Carries out the session machine's actions. apply asks session_transition what an event means,
 * stores the next state and then claims, releases, activates or deactivates. Activation loads the
 * preferences and, once per run, sets up firmware and device descriptors, then marks the state
 * Active and tells the pane. Deactivation tells the pane, saves when that call returns true, and
 * releases only if the session is still Away afterwards. Claims and releases are 8-byte
 * active-user records written to the driver's global data, and they are skipped while no driver is
 * attached.
 */
#include "mouse_agent/session/active_user.h"

#include "device_descriptions/device_descriptions.h"
#include "driverapi/requests.h"
#include "mouse_agent/ae/agent_events.h"
#include "mouse_agent/session/session_machine.h"
#include "platform/base/packed.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::mouse_agent {
namespace {

using agent_services::kDiagProgress;

// The preferences load first, so the driver holds this user's tree before the state reads Active.
void activate(AgentState& state) {
    if (state.prefs)
        state.prefs->load_user_preferences();
    // Guarded by initialized_devices, the firmware and descriptor steps run once per run, and the
    // flag is set even when either step failed.
    if (!state.initialized_devices) {
        state.diag.diag_line("Updaing ADBID32 Firmware", kDiagProgress);
        // Neither stops activation: the mice work with the firmware and descriptors they have.
        if (const int updated = device_descriptions::updateADBID32Firmware(state.driver_services);
            updated < 0)
            state.diag.diag_printf("%s:TrackDeck Background: firmware update failed (%d)\n",
                                   state.diag.timestamp().c_str(), updated);
        state.diag.diag_line("Setting Device Descriptors", kDiagProgress);
        // Without a main bundle there is no path to the descriptors, and the 0 used then is not
        // logged as a failure.
        const int described =
            state.main_bundle
                ? device_descriptions::setDeviceDescriptors(state.channel, state.main_bundle->path())
                : 0;
        if (described < 0)
            state.diag.diag_printf("%s:TrackDeck Background: device descriptors not set (%d)\n",
                                   state.diag.timestamp().c_str(), described);
        // Runs after the descriptors were sent, so the menu extra checks the wheel mouse against
        // the driver's current descriptions.
        state.features.menu_extra->update_wheel_mouse_attached();
        state.initialized_devices = true;
    }
    state.session = SessionState::Active;
    state.diag.diag_printf("%s:TrackDeck Background: Background App Activating\n",
                           state.diag.timestamp().c_str());
    send_bkg_activate_ae_to_cp(state);
}

// A true return from the pane call leads to the save and to clearing the remembered signature;
// active_app_name is left as it was.
void deactivate(AgentState& state) {
    if (send_bkg_deactivate_ae_to_cp(state)) {
        state.diag.diag_printf("%s:TrackDeck Background:   (writing prefs)\n",
                               state.diag.timestamp().c_str());
        // Without a loaded tree there is nothing of this user's to write.
        if (state.prefs && state.prefs->loaded() && state.prefs->write_plist_prefs() != 1)
            state.diag.diag_printf("%s:TrackDeck Background: the preferences were not saved\n",
                                   state.diag.timestamp().c_str());
        state.front_app.active_app_sig = 0;
    }
    // Asking the pane runs the loop: a user who came back meanwhile has been claimed for again, and
    // releasing now would leave the user in front without the driver.
    if (state.session != SessionState::Away)
        return;
    set_active_uid(state, ActiveUserChange::Release);
}

// Each case stores transition.next before acting, except Activate, where activate() sets it.
// Example: SessionDeactivated while Active gives {Away, Deactivate}. The session becomes Away, and
// deactivate runs. If it is still Away after the pane answers, the driver is released.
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

// Packs the uid into 4 bytes, the action into 2 and 2 zero bytes, giving 4+2+2 = 8 =
// kActiveUserRecordBytes. The array is zero-filled first, so anything the writer did not produce
// stays zero.
std::array<uint8_t, kActiveUserRecordBytes> active_user_record(int32_t uid, ActiveUserChange change) {
    base::ByteWriter writer;
    writer.put_i32(uid).put_u16(static_cast<uint16_t>(change)).put_zeros(2);
    const std::vector<uint8_t> bytes = std::move(writer).take();
    std::array<uint8_t, kActiveUserRecordBytes> record{};
    std::copy(bytes.begin(), bytes.end(), record.begin());
    return record;
}

void set_active_uid(AgentState& state, ActiveUserChange change) {
    // Without a driver there is nobody to tell; attaching claims again while the session is active.
    if (!state.driver_attached())
        return;
    state.diag.diag_printf(change == ActiveUserChange::Claim
                               ? "%s:TrackDeck Background: Setting UID to %ld\n"
                               : "%s:TrackDeck Background: Clearing UID from %ld\n",
                           state.diag.timestamp().c_str(), static_cast<long>(state.background_uid));
    auto record = active_user_record(state.background_uid, change);
    // Not retried: the driver's next code 15 or the next session change repeats it.
    const int written = driverapi::TDAccessGlobalData(state.channel, driverapi::kGlobalActiveUser,
                                                      driverapi::ItemDirection::Write, record);
    // A refused claim is explained only once per run, through claim_refusal_said. Later refused
    // claims, and refused releases, reach the next branch and are logged only when written is
    // negative. A release that returns 0 is not logged.
    if (change == ActiveUserChange::Claim && written <= 0 && !state.claim_refusal_said) {
        // Without this the agent would wait for ever, silently, with none of the user's settings.
        state.claim_refusal_said = true;
        std::string text = "the driver did not accept the claim for uid " +
                           std::to_string(state.background_uid) + ", so the user's settings are not loaded";
        // kFallbackUid is what the agent claims when no session information is available, so this
        // case gets the extra hint.
        if (state.background_uid == kFallbackUid)
            text += "; without a session plug-in (FastUserSwitch.bundle in the agent's resources) the agent "
                    "claims uid 1, which the driver takes only when started with --allow-fallback-user "
                    "(corvane-simdriverd) or from root";
        std::fprintf(stderr, "TrackDeck Background: %s\n", text.c_str());
        std::fflush(stderr);
        state.diag.diag_printf("%s:TrackDeck Background: %s\n", state.diag.timestamp().c_str(), text.c_str());
    } else if (written < 0) {
        state.diag.diag_printf("%s:TrackDeck Background: the driver refused the active-user record (%d)\n",
                               state.diag.timestamp().c_str(), written);
    }
}

// Codes other than kCodeClaimAgain and kCodeUserIdentity are logged and otherwise ignored.
void handle_UID_event(AgentState& state, uint32_t code, uint64_t uid) {
    state.diag.diag_printf("%s:TrackDeck Background: UID Event with uid=%ld, action=%ld\n",
                           state.diag.timestamp().c_str(), static_cast<long>(uid), static_cast<long>(code));
    state.diag.diag_printf("%s:TrackDeck Background:   (background_uid=%ld, user_session_active=%s)\n",
                           state.diag.timestamp().c_str(), static_cast<long>(state.background_uid),
                           state.user_session_active() ? "true" : "false");
    if (code == driverapi::kCodeClaimAgain)
        apply(state, SessionEvent::ClaimRequested);
    else if (code == driverapi::kCodeUserIdentity)
        apply(state, uid == static_cast<uint32_t>(state.background_uid) ? SessionEvent::OwnUserConfirmed
                                                                        : SessionEvent::OtherUserConfirmed);
}

// Both notification handlers return 0 whatever apply did.
int32_t UserSessionActivatedNotificationHandler(AgentState& state) {
    state.diag.diag_printf("%s:TrackDeck Background: User Session Activated\n",
                           state.diag.timestamp().c_str());
    apply(state, SessionEvent::SessionActivated);
    return 0;
}

int32_t UserSessionDeactivatedNotificationHandler(AgentState& state) {
    state.diag.diag_printf("%s:TrackDeck Background: User Session & Background App Dectivated\n",
                           state.diag.timestamp().c_str());
    apply(state, SessionEvent::SessionDeactivated);
    return 0;
}

} // namespace corvane::mouse_agent
