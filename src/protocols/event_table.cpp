#include "protocols/event_table.h"

#include <algorithm>

namespace corvane::protocols {

using base::Error;
using base::Status;

namespace {

std::string event_name(ae::AEEventClass event_class, ae::AEEventID event_id) {
    return "'" + base::fourcc_to_string(event_class) + "'/'" + base::fourcc_to_string(event_id) + "'";
}

} // namespace

const EventSpec* find_event(std::span<const EventSpec> table, ae::AEEventClass event_class,
                            ae::AEEventID event_id) {
    const auto found = std::find_if(table.begin(), table.end(), [&](const EventSpec& spec) {
        return spec.event_class == event_class && spec.event_id == event_id;
    });
    return found == table.end() ? nullptr : &*found;
}

ae::AppleEvent make_event(const EventSpec& spec, const ae::ProcessSerialNumber& target) {
    return ae::AppleEvent::make(spec.event_class, spec.event_id, target);
}

Status check_parameters(std::span<const ParameterSpec> parameters, const ae::AppleEvent& event) {
    for (const auto& parameter : parameters) {
        auto value = event.get_param(parameter.keyword, parameter.type);
        if (value)
            continue;
        if (value.code() == ae::kErrAEDescNotFound && parameter.presence == Presence::Optional)
            continue;
        return value.error();
    }
    return {};
}

Status install_handlers(ae::HandlerTable& table, std::span<const EventSpec> events, Direction direction,
                        const std::vector<HandlerBinding>& bindings) {
    const auto binding_for = [&](const EventSpec& spec) {
        return std::find_if(bindings.begin(), bindings.end(), [&](const HandlerBinding& candidate) {
            return candidate.event_class == spec.event_class && candidate.event_id == spec.event_id;
        });
    };
    // Everything is checked before anything is installed.
    for (const auto& binding : bindings) {
        const EventSpec* spec = find_event(events, binding.event_class, binding.event_id);
        if (spec == nullptr || spec->direction != direction)
            return Error(base::kParamErr, "no event " + event_name(binding.event_class, binding.event_id) +
                                              " to handle on this side");
    }
    for (const auto& spec : events) {
        if (spec.direction == direction && binding_for(spec) == bindings.end())
            return Error(base::kParamErr, "no handler for " + event_name(spec.event_class, spec.event_id));
    }
    for (const auto& spec : events) {
        if (spec.direction == direction)
            CORVANE_TRY(table.install(spec.event_class, spec.event_id, binding_for(spec)->handler));
    }
    return {};
}

} // namespace corvane::protocols
