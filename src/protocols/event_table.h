// Apple-event protocols declared as data: for each event its class and ID, the handler that takes it,
// which way it travels, its request and reply parameters (keyword, type, whether it may be missing)
// and how it is sent. Both ends build, check and dispatch events from the same table.
//
// Errors: make_event never fails; check_parameters gives kErrAEDescNotFound (-1701) for a missing
// required parameter and kErrAECoercionFail (-1700) for one that cannot be read as its declared type;
// install_handlers gives kParamErr for a table event without a handler (or a handler without a table
// event), or the first failure of the handler table. No callbacks.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/ae/handler_table.h"
#include "platform/ae/send_options.h"
#include "platform/base/result.h"

#include <span>
#include <string_view>
#include <vector>

namespace corvane::protocols {

enum class Direction { ToAgent, ToPane };

// Optional: the receiver gives a missing parameter a meaning of its own (usually 0).
enum class Presence { Required, Optional };

struct ParameterEntry {
    ae::AEKeyword keyword;
    ae::DescType type;
    Presence presence;
};

struct EventEntry {
    ae::AEEventClass event_class;
    ae::AEEventID event_id;
    // The system's name of the handler that takes the event.
    std::string_view handler;
    Direction direction;
    std::span<const ParameterEntry> request;
    std::span<const ParameterEntry> reply;
    ae::SendOptions send;
};

// The entry for the class and ID, or nullptr.
const EventEntry* find_event(std::span<const EventEntry> table, ae::AEEventClass event_class,
                             ae::AEEventID event_id);

// The event addressed to `target`, with a new return ID and any transaction.
ae::AppleEvent make_event(const EventEntry& entry, const ae::ProcessSerialNumber& target);

// Whether `event` carries `parameters` as declared.
base::Status check_parameters(std::span<const ParameterEntry> parameters, const ae::AppleEvent& event);

struct HandlerBinding {
    ae::AEEventClass event_class;
    ae::AEEventID event_id;
    ae::EventHandler handler;
};

// Installs the handlers of the table's events that travel `direction`, in table order.
base::Status install_handlers(ae::HandlerTable& table, std::span<const EventEntry> events,
                              Direction direction, const std::vector<HandlerBinding>& bindings);

} // namespace corvane::protocols
