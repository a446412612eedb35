/*
 * Implements the agent's event handlers and its notifications to the pane over a transport created
 * once and kept in AgentState. install_apple_event_handlers registers the process and binds each
 * handler to the state through a lambda, so every handler reads and changes the same prefs,
 * features, driver channel and diagnostics. Each outgoing event goes through make_cp_apple_event
 * to find the pane's host, and is sent with the options the protocol table lists for its ID. Only
 * the deactivation notice reads a reply.
 */
#include "mouse_agent/ae/agent_events.h"

#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/base/packed.h"
#include "protocols/mouse_events.h"

#include <cstdlib>
#include <vector>

namespace corvane::mouse_agent {
namespace {

namespace mouse = protocols::mouse;
using ae::AppleEvent;
using ae::Descriptor;
using ae::kKeyDirectObject;

// The process name given at registration, alongside the signature from the protocol header.
constexpr char kAgentName[] = "TrackDeck Background";

// Replies go into the reply as they are: for a sender that asked for none the put fails, unseen.
void reply_short(AppleEvent& reply, int16_t value) {
    (void)reply.put_param(kKeyDirectObject, Descriptor::int16(value));
}

const protocols::EventEntry& entry_for(ae::AEEventClass event_class, ae::AEEventID event_id) {
    const protocols::EventEntry* entry = protocols::find_event(mouse::events(), event_class, event_id);
    // Every event the agent sends is in the table; anything else is our bug.
    if (entry == nullptr)
        std::abort();
    return *entry;
}

void notify_pane(AgentState& state, ae::AEEventID event_id) {
    AppleEvent event;
    // With no transport or no host, the notification is dropped without a message.
    if (!make_cp_apple_event(state, mouse::kEventClass, event_id, event))
        return;
    (void)state.transport->send(event, entry_for(mouse::kEventClass, event_id).send);
}

using Handler = int32_t (*)(AgentState&, const AppleEvent&, AppleEvent&);

ae::EventHandler bound(AgentState& state, Handler handler) {
    // The lambda holds state by reference, so the state must outlive the transport's handler
    // table.
    return [&state, handler](const AppleEvent& event, AppleEvent& reply) {
        return handler(state, event, reply);
    };
}

} // namespace

int32_t install_apple_event_handlers(AgentState& state) {
    // The transport is created only on the first call; a later call installs the handlers again on
    // the existing one.
    if (!state.transport) {
        ae::ProcessIdentity identity;
        identity.signature = mouse::kAgentSignature;
        identity.name = kAgentName;
        identity.mode = ae::kModeOnlyBackground;
        auto transport = ae::Transport::create(state.loop, identity);
        // A registration failure returns its code before any handler is installed.
        if (!transport)
            return transport.code();
        state.transport = std::move(*transport);
    }
    // Quit comes from the core event class; every other binding uses the mouse protocol's class.
    const std::vector<protocols::HandlerBinding> bindings = {
        {ae::kCoreEventClass, ae::kAEQuitApplication, bound(state, QuitAppleEventHandler)},
        {mouse::kEventClass, mouse::kMenuExtraEvent, bound(state, MenuExtraAppleEventHandler)},
        {mouse::kEventClass, mouse::kWritePrefsEvent, bound(state, WritePrefsEventHandler)},
        {mouse::kEventClass, mouse::kRestoreDefaultPrefsEvent, bound(state, RestoreDefaultPrefsEventHandler)},
        {mouse::kEventClass, mouse::kGetBackgroundAppActiveEvent,
         bound(state, GetBackgroundAppActiveEventHandler)},
        {mouse::kEventClass, mouse::kGetMouseInfoEvent, bound(state, GetMouseInfoEventHandler)},
    };
    // The bindings are installed against the protocol table for events flowing to the agent, and
    // that step's result code is the return value.
    return protocols::install_handlers(state.transport->handlers(), mouse::events(),
                                       protocols::Direction::ToAgent, bindings)
        .code();
}

int32_t QuitAppleEventHandler(AgentState& state, const AppleEvent&, AppleEvent&) {
    state.quit();
    return 0;
}

int32_t MenuExtraAppleEventHandler(AgentState& state, const AppleEvent& event, AppleEvent&) {
    // A parameter that is missing, or that does not read as a number, hides the extra.
    const auto visible = event.get_int16(mouse::kDataKeyword);
    // The value read is passed on unchanged; an absent or unreadable parameter passes 0.
    state.features.menu_extra->set_menu_extra_visible(visible ? *visible : 0);
    return 0;
}

int32_t WritePrefsEventHandler(AgentState& state, const AppleEvent&, AppleEvent& reply) {
    // 0 tells the pane its settings did not reach the file.
    const int saved = state.prefs && state.prefs->loaded() ? state.prefs->write_plist_prefs() : 0;
    // Any result but 1, including prefs that are absent or not loaded, logs one line and replies
    // 0.
    if (saved != 1)
        state.diag.diag_printf("%s:TrackDeck Background: the preferences were not saved\n",
                               state.diag.timestamp().c_str());
    reply_short(reply, saved == 1 ? 1 : 0);
    return 0;
}

int32_t RestoreDefaultPrefsEventHandler(AgentState& state, const AppleEvent& event, AppleEvent& reply) {
    int16_t restored = 0;
    const auto which = event.get_int16(mouse::kDataKeyword);
    // Only the two restore kinds the protocol names are acted on; any other value, or no value,
    // replies 0 without touching the prefs.
    const bool known_kind =
        which && (*which == mouse::kRestoreButtons || *which == mouse::kRestoreAcceleration);
    if (known_kind && state.prefs && state.prefs->loaded())
        restored = state.prefs->retore_default_prefs(*which) == 1 ? 1 : 0;
    reply_short(reply, restored);
    return 0;
}

int32_t GetBackgroundAppActiveEventHandler(AgentState& state, const AppleEvent&, AppleEvent& reply) {
    reply_short(reply, state.background_app_active() ? 1 : 0);
    return 0;
}

int32_t GetMouseInfoEventHandler(AgentState& state, const AppleEvent&, AppleEvent& reply) {
    // Without a reply descriptor there is nowhere to put the info, so the handler returns the
    // not-found code instead of 0.
    if (reply.is_null())
        return ae::kErrAEDescNotFound;
    // Cleared, so that an unreachable driver gives 180 zero bytes.
    driverapi::mouse_version_info info;
    info.size = 0;
    // Without a driver the channel is not asked, as it would try to connect for itself.
    if (state.driver_attached() && driverapi::GetMouseInfo(state.channel, info) < 0)
        state.diag.diag_printf("%s:TrackDeck Background: the mouse information could not be read\n",
                               state.diag.timestamp().c_str());
    // The info is serialised and sent whether or not the read succeeded; only the log line marks a
    // failed read.
    base::ByteWriter writer;
    info.write_to(writer);
    // The bytes go in as a raw descriptor under the mouse-info keyword, and the put's code becomes
    // the handler's result.
    return reply.put_param(mouse::kMouseInfoKeyword, Descriptor::raw(std::move(writer).take())).code();
}

bool make_cp_apple_event(AgentState& state, ae::AEEventClass event_class, ae::AEEventID event_id,
                         AppleEvent& event) {
    if (!state.transport)
        return false;
    // Processes are looked up through the transport's registry, so only processes known to it can
    // be found.
    ae::RegistryProcessSource source(state.transport->registry());
    ae::ProcessManager processes(source);
    // kSystemPreferencesSignature is tried first, then kStandaloneHostSignature; the first one
    // found is the target.
    auto host = processes.find_process_by_signature(mouse::kSystemPreferencesSignature);
    if (!host)
        host = processes.find_process_by_signature(mouse::kStandaloneHostSignature);
    if (!host)
        return false;
    // event is assigned only on success; on false it is left as the caller passed it.
    event = AppleEvent::make(event_class, event_id, *host);
    return true;
}

void update_mice(AgentState& state) {
    notify_pane(state, mouse::kUpdateMiceEvent);
}

void send_chord_ae_to_cp(AgentState& state) {
    notify_pane(state, mouse::kChordEvent);
}

void send_bkg_activate_ae_to_cp(AgentState& state) {
    notify_pane(state, mouse::kBackgroundActivatedEvent);
}

bool send_bkg_deactivate_ae_to_cp(AgentState& state) {
    AppleEvent event;
    if (!make_cp_apple_event(state, mouse::kEventClass, mouse::kBackgroundDeactivatedEvent, event))
        return false;
    // Unlike notify_pane, the reply that send returns is kept here.
    auto reply =
        state.transport->send(event, entry_for(mouse::kEventClass, mouse::kBackgroundDeactivatedEvent).send);
    // No reply, for whatever reason, reads as false.
    if (!reply)
        return false;
    const auto answer = reply->get_int16(kKeyDirectObject);
    // Only an answer of exactly 1 gives true; 0, any other value or a missing parameter gives
    // false.
    return answer && *answer == 1;
}

} // namespace corvane::mouse_agent
