/*
 * Declares the mouse protocol's table as constant data: four send modes, parameter lists and ten
 * entries, which events() hands out as a span. Six entries, including the standard quit event,
 * travel ToAgent; the last four are ToPane notifications. Requests use normal priority and the
 * standard timeout, while events to the pane use high priority and no timeout.
 */
#include "protocols/mouse_events.h"

namespace corvane::protocols::mouse {
namespace {

using ae::kKeyDirectObject;
using ae::kTypeSInt16;
using ae::kTypeWildCard;

constexpr ae::SendOptions kWaitNormal{ae::ReplyMode::WaitReply, ae::Priority::Normal,
                                      ae::Timeout::standard()};
// Requests the sender does not wait on: quit and 'mnex'.
constexpr ae::SendOptions kNoReplyNormal{ae::ReplyMode::NoReply, ae::Priority::Normal,
                                         ae::Timeout::standard()};
// Pane notifications at high priority with no timeout, never waiting for a reply.
constexpr ae::SendOptions kNotify{ae::ReplyMode::NoReply, ae::Priority::High, ae::Timeout::none()};
// Used only by 'bdac', the one pane event whose sender waits for the pane's answer.
constexpr ae::SendOptions kAskPane{ae::ReplyMode::WaitReply, ae::Priority::High, ae::Timeout::none()};

// A missing 'data' counts as 0 (hide) for 'mnex' and replies 0 for 'rdpf'.
constexpr ParameterEntry kDataShort[] = {{kDataKeyword, kTypeSInt16, Presence::Optional}};
// The required short result of 'wprf', 'rdpf' and 'gbac'.
constexpr ParameterEntry kShortResult[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required}};
// The 'minf' reply holds its record under 'mous' as a required wildcard descriptor of
// kMouseInfoSize (180) bytes.
constexpr ParameterEntry kMouseInfo[] = {{kMouseInfoKeyword, kTypeWildCard, Presence::Required}};
// No such parameter means "do not write the preferences".
constexpr ParameterEntry kOptionalShortResult[] = {{kKeyDirectObject, kTypeSInt16, Presence::Optional}};

// 'rdpf' shares kDataShort with 'mnex', so its restore selector (kRestoreButtons 1,
// kRestoreAcceleration 2) arrives as the optional 'data' short.
constexpr EventEntry kEvents[] = {
    {ae::kCoreEventClass,
     ae::kAEQuitApplication,
     "QuitAppleEventHandler",
     Direction::ToAgent,
     {},
     {},
     kNoReplyNormal},
    {kEventClass,
     kMenuExtraEvent,
     "MenuExtraAppleEventHandler",
     Direction::ToAgent,
     kDataShort,
     {},
     kNoReplyNormal},
    {kEventClass,
     kWritePrefsEvent,
     "WritePrefsEventHandler",
     Direction::ToAgent,
     {},
     kShortResult,
     kWaitNormal},
    {kEventClass, kRestoreDefaultPrefsEvent, "RestoreDefaultPrefsEventHandler", Direction::ToAgent,
     kDataShort, kShortResult, kWaitNormal},
    {kEventClass,
     kGetBackgroundAppActiveEvent,
     "GetBackgroundAppActiveEventHandler",
     Direction::ToAgent,
     {},
     kShortResult,
     kWaitNormal},
    {kEventClass,
     kGetMouseInfoEvent,
     "GetMouseInfoEventHandler",
     Direction::ToAgent,
     {},
     kMouseInfo,
     kWaitNormal},
    {kEventClass,
     kUpdateMiceEvent,
     "handleUpdateMiceEvent:andReplyEvent:",
     Direction::ToPane,
     {},
     {},
     kNotify},
    {kEventClass, kChordEvent, "handleChordEvent:andReplyEvent:", Direction::ToPane, {}, {}, kNotify},
    {kEventClass,
     kBackgroundActivatedEvent,
     "handleBackgroundActivatedEvent:andReplyEvent:",
     Direction::ToPane,
     {},
     {},
     kNotify},
    {kEventClass,
     kBackgroundDeactivatedEvent,
     "handleBackgroundDeactivatedEvent:andReplyEvent:",
     Direction::ToPane,
     {},
     kOptionalShortResult,
     kAskPane},
};

} // namespace

// A span over the static array of 10 entries, valid for the whole run.
std::span<const EventEntry> events() {
    return kEvents;
}

} // namespace corvane::protocols::mouse
