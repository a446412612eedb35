// How an event is sent: with or without waiting for the reply, at normal or high priority, and how long
// a wait may last.
//
// The interaction and layer-switching flags of the platform's send mode have no meaning without its
// window server and are not carried.
#pragma once

#include "platform/runloop/clock.h"

namespace corvane::ae {

enum class ReplyMode { NoReply, WaitReply };

// High-priority events are dispatched before normal ones that are waiting at the receiver.
enum class Priority { Normal, High };

class Timeout {
public:
    enum class Kind { Standard, None, After };

    // The transport's default, about one minute (settable for tests).
    static constexpr Timeout standard() { return Timeout(Kind::Standard, {}); }
    // Wait for ever; only the reply, the peer's death or a stop of the run loop ends the wait.
    static constexpr Timeout none() { return Timeout(Kind::None, {}); }
    static constexpr Timeout after(runloop::Duration duration) { return Timeout(Kind::After, duration); }

    [[nodiscard]] constexpr Kind kind() const { return kind_; }
    [[nodiscard]] constexpr runloop::Duration duration() const { return duration_; }
    friend constexpr bool operator==(const Timeout&, const Timeout&) = default;

private:
    constexpr Timeout(Kind kind, runloop::Duration duration) : kind_(kind), duration_(duration) {}
    Kind kind_;
    runloop::Duration duration_;
};

struct SendOptions {
    ReplyMode reply = ReplyMode::NoReply;
    Priority priority = Priority::Normal;
    Timeout timeout = Timeout::standard();
    friend constexpr bool operator==(const SendOptions&, const SendOptions&) = default;
};

} // namespace corvane::ae
