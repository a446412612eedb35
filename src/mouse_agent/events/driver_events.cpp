/*
 * Keeps a fixed table that pairs each handled event type with its progress line, whether it needs
 * a payload, and a handler that forwards to a feature module or an agent function.
 * poll_driver_events pulls events one by one and passes each positive type to handle_driver_event,
 * but only when asked to Handle. handle_driver_event finds the type's row, logs, checks the
 * payload, copies it and calls the handler. The handlers dereference the pointers in
 * state.features, so main must fill them before any event is handled.
 */
#include "mouse_agent/events/driver_events.h"

#include "driverapi/driver_messages.h"
#include "driverapi/requests.h"
#include "mouse_agent/ae/agent_events.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane::mouse_agent {
namespace {

// Decides whether an empty payload stops the handler after the progress line is written.
enum class EventPayload { None, Required };

using Handler = void (*)(AgentState& state, const Payload& payload);

// One row of the dispatch table, matched on type alone.
struct DriverEventEntry {
    driverapi::BackgroundEventType type;
    std::string_view progress_line;
    EventPayload payload;
    Handler handler;
};

// Short aliases that keep the table rows on few lines.
constexpr EventPayload kRequired = EventPayload::Required;
constexpr EventPayload kNone = EventPayload::None;

// The declared size must equal the number of rows. A type listed twice would only ever reach its
// first row, because find_entry stops at the first match.
constexpr std::array<DriverEventEntry, 12> kDriverEvents = {{
    {driverapi::kEventLaunchFile, "Launching File", kRequired,
     [](AgentState& state, const Payload& payload) { state.features.launch->open_file(payload); }},
    {driverapi::kEventLaunchUrl, "Launching URL", kRequired,
     [](AgentState& state, const Payload& payload) { state.features.launch->open_url(payload); }},
    {driverapi::kEventGetCurrentUrl, "Getting Current URL", kRequired,
     [](AgentState& state, const Payload& payload) {
         state.features.url_capture->capture_current_url(payload);
     }},
    {driverapi::kEventUpdateMice, "Updating Mice", kNone,
     [](AgentState& state, const Payload&) {
         state.features.menu_extra->update_wheel_mouse_attached();
         update_mice(state);
     }},
    {driverapi::kEventHomePage, "Opening Home Page", kNone,
     [](AgentState& state, const Payload&) { state.features.launch->open_home_page(); }},
    {driverapi::kEventChord, "Chord Event", kNone,
     [](AgentState& state, const Payload&) { send_chord_ae_to_cp(state); }},
    {driverapi::kEventPasteText, "Paste Text", kRequired,
     [](AgentState& state, const Payload& payload) { state.features.launch->paste_text(payload); }},
    {driverapi::kEventLowBatteryTimes, "Getting Low Battery Times", kNone,
     [](AgentState& state, const Payload&) { state.features.low_battery->load_low_battery_times(); }},
    {driverapi::kEventLowBatteryAlert, "Issuing Low Battery Alert", kNone,
     [](AgentState& state, const Payload&) { state.features.low_battery->issue_low_battery_alert(); }},
    {driverapi::kEventAppMenu, "Application Menu", kNone,
     [](AgentState& state, const Payload&) { state.features.menus->show_application_menu(); }},
    {driverapi::kEventPopupMenu, "Popup Menu", kNone,
     [](AgentState& state, const Payload&) { state.features.menus->show_popup_menu(); }},
    {driverapi::kEventHorizontalScrolling, "Horizontal Scrolling Changed", kNone,
     [](AgentState& state, const Payload&) { state.features.menu_extra->refresh_menu_extra(); }},
}};

// A linear search over the twelve rows. It returns null for a type with no row, such as 4, and the
// caller then drops the event silently.
const DriverEventEntry* find_entry(int16_t type) {
    const auto found = std::find_if(kDriverEvents.begin(), kDriverEvents.end(),
                                    [type](const DriverEventEntry& entry) { return entry.type == type; });
    return found == kDriverEvents.end() ? nullptr : &*found;
}

} // namespace

void poll_driver_events(AgentState& state, EventHandling handling) {
    state.timer_driver_poll_count = 0;
    // Discard still drains the queue, so the events fetched there are lost rather than kept for
    // later.
    for (;;) {
        const driverapi::DriverReply reply = driverapi::GetNextBackgroundEvent(state.channel);
        // A negative type is a failed request, not an event: stop rather than ask for ever.
        if (!reply.came() || reply.result <= 0)
            return;
        if (handling == EventHandling::Handle)
            handle_driver_event(state, reply.result, *reply.payload);
    }
}

void handle_driver_event(AgentState& state, int16_t type, std::span<const uint8_t> payload) {
    const DriverEventEntry* entry = find_entry(type);
    if (entry == nullptr)
        return;
    // Logged before the payload check, so a Launching URL event with an empty payload still leaves
    // its line.
    state.diag.diag_line(entry->progress_line, agent_services::kDiagProgress);
    if (entry->payload == EventPayload::Required && payload.empty())
        return;
    // The payload lives in the reply area, which the next driver request overwrites.
    const Payload copy(payload.begin(), payload.end());
    // Handlers get the copy, so they may issue driver requests before reading it.
    entry->handler(state, copy);
}

} // namespace corvane::mouse_agent
