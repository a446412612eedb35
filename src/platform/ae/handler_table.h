// The table of event handlers, keyed by event class and ID.
//
// A handler gets the event and its reply (the null event when the sender asked for none) and returns
// 0 or a negative result code. Dispatch finds the handler installed for the exact class and ID, else the
// one for the class with ID '****', else the one for '****'/'****'; with none it answers
// kErrAEEventNotHandled (-1708). When a handler fails and the reply is not null, the code is put into
// the reply as its 'errn' parameter (unless the handler put one there itself), so the sender sees it.
//
// Installing replaces a handler of the same class and ID. A handler may install or remove handlers,
// its own included, while it runs; the running one stays alive until it returns. The table never calls
// a handler by itself: only `dispatch` does, and the transport calls that from the run loop.
#pragma once

#include "platform/ae/apple_event.h"
#include "platform/base/result.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace corvane::ae {

using EventHandler = std::function<int32_t(const AppleEvent& event, AppleEvent& reply)>;

class HandlerTable {
public:
    // kParamErr for an empty handler.
    base::Status install(AEEventClass event_class, AEEventID event_id, EventHandler handler);
    // kErrAEHandlerNotFound (-1717) when none is installed for exactly that class and ID.
    base::Status remove(AEEventClass event_class, AEEventID event_id);
    [[nodiscard]] bool contains(AEEventClass event_class, AEEventID event_id) const;
    [[nodiscard]] std::size_t size() const { return handlers_.size(); }

    // Runs the handler for the event; returns its result, or kErrAEEventNotHandled.
    int32_t dispatch(const AppleEvent& event, AppleEvent& reply) const;

private:
    std::map<std::pair<AEEventClass, AEEventID>, std::shared_ptr<const EventHandler>> handlers_;
};

} // namespace corvane::ae
