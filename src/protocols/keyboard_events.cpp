/*
 * Declares the keyboard protocol's table as constant data: shared send options, request and reply
 * parameter lists, and one EventEntry per event, which events() hands out as a span. Each reply
 * list starts with the required short result; getters return their value as an optional second
 * reply parameter, and setters take it as a required request parameter next to the optional key
 * index. The order of kEvents is the order the agent installs its handlers.
 */
#include "protocols/keyboard_events.h"

namespace corvane::protocols::keyboard {
namespace {

using ae::kKeyDirectObject;
using ae::kTypeSInt16;
using ae::kTypeSInt32;
using ae::kTypeWildCard;

// Every request waits for its reply at normal priority with the standard timeout.
constexpr ae::SendOptions kRequest{ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()};
// Used only by the one ToPane notification, which is sent without waiting for a reply.
constexpr ae::SendOptions kNotify{ae::ReplyMode::NoReply, ae::Priority::Normal, ae::Timeout::standard()};

// A missing key or device index means 0.
constexpr ParameterEntry kKey[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional}};
// The value being set is Required while the key index may be missing; kTypeWildCard accepts
// whatever descriptor type the sender used.
constexpr ParameterEntry kKeyAndURL[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                         {kURLKeyword, kTypeWildCard, Presence::Required}};
constexpr ParameterEntry kKeyAndFile[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                          {kFileAliasKeyword, kTypeWildCard, Presence::Required}};
constexpr ParameterEntry kKeyAndType[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                          {kActionTypeKeyword, kTypeSInt16, Presence::Required}};
constexpr ParameterEntry kDeviceIndex[] = {{kDeviceIndexKeyword, kTypeSInt16, Presence::Optional}};
// Scroll speed travels as a 32-bit signed integer, unlike the 16-bit key, type and lock values.
constexpr ParameterEntry kSpeed[] = {{kScrollSpeedKeyword, kTypeSInt32, Presence::Required}};
constexpr ParameterEntry kFLock[] = {{kFLockKeyword, kTypeSInt16, Presence::Required}};

// Because the value after the result is Optional, a reply holding only the result, such as 1 for
// nothing done, still passes check_parameters.
constexpr ParameterEntry kResult[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required}};
constexpr ParameterEntry kResultAndURL[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                            {kURLKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterEntry kResultAndFile[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                             {kFileAliasKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterEntry kResultAndType[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                             {kActionTypeKeyword, kTypeSInt16, Presence::Optional}};
// The keyboard info record goes as a wildcard descriptor holding kKeyboardInfoSize (68) raw bytes.
constexpr ParameterEntry kResultAndKeyboardInfo[] = {
    {kKeyDirectObject, kTypeSInt16, Presence::Required},
    {kKeyboardInfoKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterEntry kResultAndDeviceInfo[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                                   {kDeviceInfoKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterEntry kResultAndSpeed[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                              {kScrollSpeedKeyword, kTypeSInt32, Presence::Optional}};
constexpr ParameterEntry kResultAndFLock[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                              {kFLockKeyword, kTypeSInt16, Presence::Optional}};

// Entries whose request is {} take no parameters, and check_parameters succeeds at once on an
// empty span. Of the 13 entries, 12 travel ToAgent; the last is the one ToPane event and names a
// selector-style handler.
constexpr EventEntry kEvents[] = {
    {kEventClass, kGetKeyURLEvent, "GetKeyURLEventHandler", Direction::ToAgent, kKey, kResultAndURL,
     kRequest},
    {kEventClass, kSetKeyURLEvent, "SetKeyURLEventHandler", Direction::ToAgent, kKeyAndURL, kResult,
     kRequest},
    {kEventClass, kGetKeyFileEvent, "GetKeyFileEventHandler", Direction::ToAgent, kKey, kResultAndFile,
     kRequest},
    {kEventClass, kSetKeyFileEvent, "SetKeyFileEventHandler", Direction::ToAgent, kKeyAndFile, kResult,
     kRequest},
    {kEventClass, kGetKeyTypeEvent, "GetKeyTypeEventHandler", Direction::ToAgent, kKey, kResultAndType,
     kRequest},
    {kEventClass, kSetKeyTypeEvent, "SetKeyTypeEventHandler", Direction::ToAgent, kKeyAndType, kResult,
     kRequest},
    {kEventClass,
     kGetKeyboardInfoEvent,
     "GetKeyboardInfoEventHandler",
     Direction::ToAgent,
     {},
     kResultAndKeyboardInfo,
     kRequest},
    {kEventClass, kGetKeyboardDeviceInfoEvent, "GetKeyboardDeviceInfoEventHandler", Direction::ToAgent,
     kDeviceIndex, kResultAndDeviceInfo, kRequest},
    {kEventClass,
     kGetScrollSpeedEvent,
     "GetScrollSpeedEventHandler",
     Direction::ToAgent,
     {},
     kResultAndSpeed,
     kRequest},
    {kEventClass, kSetScrollSpeedEvent, "SetScrollSpeedEventHandler", Direction::ToAgent, kSpeed, kResult,
     kRequest},
    {kEventClass,
     kGetFLockAtStartupEvent,
     "GetFLockAtStartupEventHandler",
     Direction::ToAgent,
     {},
     kResultAndFLock,
     kRequest},
    {kEventClass, kSetFLockAtStartupEvent, "SetFLockAtStartupEventHandler", Direction::ToAgent, kFLock,
     kResult, kRequest},
    {kEventClass,
     kUpdateKeyboardsEvent,
     "handleUpdateKeyboardEvent:andReplyEvent:",
     Direction::ToPane,
     {},
     {},
     kNotify},
};

} // namespace

// A span over the static array, valid for the whole run.
std::span<const EventEntry> events() {
    return kEvents;
}

} // namespace corvane::protocols::keyboard
