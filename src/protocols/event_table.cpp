/*
 * Looks up, builds, checks and installs Apple events from a protocol table of EventEntry records.
 * find_event is a linear search by class and ID, and make_event builds the event from the entry's
 * class and ID. check_parameters walks a parameter list in order and stops at the first failure.
 * install_handlers matches bindings to table events both ways before it installs anything, so a
 * mismatch of either kind returns before the handler table is touched.
 */
#include "protocols/event_table.h"

#include <algorithm>

namespace corvane::protocols {

using base::Error;
using base::Status;

namespace {

// For class 'tdkx' and ID 'wprf' this gives "'tdkx'/'wprf'", used only in error messages.
std::string event_name(ae::AEEventClass event_class, ae::AEEventID event_id) {
    return "'" + base::fourcc_to_string(event_class) + "'/'" + base::fourcc_to_string(event_id) + "'";
}

} // namespace

const EventEntry* find_event(std::span<const EventEntry> table, ae::AEEventClass event_class,
                             ae::AEEventID event_id) {
    // Linear scan; when two entries share a class and ID, the first in table order is returned.
    const auto found = std::find_if(table.begin(), table.end(), [&](const EventEntry& entry) {
        return entry.event_class == event_class && entry.event_id == event_id;
    });
    return found == table.end() ? nullptr : &*found;
}

ae::AppleEvent make_event(const EventEntry& entry, const ae::ProcessSerialNumber& target) {
    return ae::AppleEvent::make(entry.event_class, entry.event_id, target);
}

Status check_parameters(std::span<const ParameterEntry> parameters, const ae::AppleEvent& event) {
    for (const auto& parameter : parameters) {
        auto value = event.get_param(parameter.keyword, parameter.type);
        if (value)
            continue;
        // Only a missing Optional parameter is skipped; a present optional one that fails coercion
        // still returns its error, and the parameters after a failure are not checked.
        if (value.code() == ae::kErrAEDescNotFound && parameter.presence == Presence::Optional)
            continue;
        return value.error();
    }
    return {};
}

Status install_handlers(ae::HandlerTable& table, std::span<const EventEntry> events, Direction direction,
                        const std::vector<HandlerBinding>& bindings) {
    const auto binding_for = [&](const EventEntry& entry) {
        return std::find_if(bindings.begin(), bindings.end(), [&](const HandlerBinding& candidate) {
            return candidate.event_class == entry.event_class && candidate.event_id == entry.event_id;
        });
    };
    // Everything is checked before anything is installed.
    for (const auto& binding : bindings) {
        // A binding for an event the table lacks, or one that travels the other way, fails the
        // whole call.
        const EventEntry* entry = find_event(events, binding.event_class, binding.event_id);
        if (entry == nullptr || entry->direction != direction)
            return Error(base::kParamErr, "no event " + event_name(binding.event_class, binding.event_id) +
                                              " to handle on this side");
    }
    // Every table event of this direction needs a binding; with duplicate bindings, binding_for
    // uses the first.
    for (const auto& entry : events) {
        if (entry.direction == direction && binding_for(entry) == bindings.end())
            return Error(base::kParamErr, "no handler for " + event_name(entry.event_class, entry.event_id));
    }
    // binding_for cannot return end here because the loop above checked every such entry; the
    // first install failure ends the loop and is returned.
    for (const auto& entry : events) {
        if (entry.direction == direction)
            CORVANE_TRY(table.install(entry.event_class, entry.event_id, binding_for(entry)->handler));
    }
    return {};
}

} // namespace corvane::protocols
