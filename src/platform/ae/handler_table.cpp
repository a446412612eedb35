/*
 * Maps (event class, event ID) pairs to handlers and runs the best match for an incoming event.
 * install replaces any handler for the same pair, storing it behind a shared pointer to const.
 * dispatch falls back from the exact pair to the class with a wildcard ID, then to a full
 * wildcard, and writes a nonzero result into the reply.
 */
#include "platform/ae/handler_table.h"

namespace corvane::ae {

using base::Error;
using base::Status;

Status HandlerTable::install(AEEventClass event_class, AEEventID event_id, EventHandler handler) {
    // An empty function is refused with kParamErr.
    if (!handler)
        return Error(base::kParamErr, "an event handler needs a function");
    handlers_[{event_class, event_id}] = std::make_shared<const EventHandler>(std::move(handler));
    return {};
}

Status HandlerTable::remove(AEEventClass event_class, AEEventID event_id) {
    // erase returns the number removed, so 0 means there was no entry for this exact pair.
    // Wildcard entries are left alone.
    if (handlers_.erase({event_class, event_id}) == 0)
        return Error(kErrAEHandlerNotFound, "no handler for '" + base::fourcc_to_string(event_class) + "'/'" +
                                                base::fourcc_to_string(event_id) + "'");
    return {};
}

bool HandlerTable::contains(AEEventClass event_class, AEEventID event_id) const {
    return handlers_.count({event_class, event_id}) != 0;
}

int32_t HandlerTable::dispatch(const AppleEvent& event, AppleEvent& reply) const {
    // Lookup order runs most specific first: for 'core'/'odoc' it tries 'core'/'odoc', then
    // 'core'/'****', then '****'/'****'.
    const std::pair<AEEventClass, AEEventID> keys[] = {{event.event_class(), event.event_id()},
                                                       {event.event_class(), kTypeWildCard},
                                                       {kTypeWildCard, kTypeWildCard}};
    std::shared_ptr<const EventHandler> handler;
    for (const auto& key : keys) {
        if (auto found = handlers_.find(key); found != handlers_.end()) {
            handler = found->second;
            break;
        }
    }
    // With no match, the result is kErrAEEventNotHandled, which goes through the same reply
    // handling as a handler's result.
    const int32_t result = handler ? (*handler)(event, reply) : kErrAEEventNotHandled;
    // A nonzero result is stored as the reply's error number only when the reply is not null and
    // the handler did not set that parameter itself. A failure to store it is ignored.
    if (result != 0 && !reply.is_null() && !reply.has_param(kKeyErrorNumber))
        (void)reply.put_param(kKeyErrorNumber, Descriptor::int32(result));
    return result;
}

} // namespace corvane::ae
