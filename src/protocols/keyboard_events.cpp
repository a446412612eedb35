#include "protocols/keyboard_events.h"

namespace corvane::protocols::keyboard {
namespace {

using ae::kKeyDirectObject;
using ae::kTypeSInt16;
using ae::kTypeSInt32;
using ae::kTypeWildCard;

constexpr ae::SendOptions kRequest{ae::ReplyMode::WaitReply, ae::Priority::Normal, ae::Timeout::standard()};
constexpr ae::SendOptions kNotify{ae::ReplyMode::NoReply, ae::Priority::Normal, ae::Timeout::standard()};

// A missing key or device index means 0.
constexpr ParameterSpec kKey[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional}};
constexpr ParameterSpec kKeyAndURL[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                        {kURLKeyword, kTypeWildCard, Presence::Required}};
constexpr ParameterSpec kKeyAndFile[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                         {kFileAliasKeyword, kTypeWildCard, Presence::Required}};
constexpr ParameterSpec kKeyAndType[] = {{kKeyIdKeyword, kTypeSInt16, Presence::Optional},
                                         {kActionTypeKeyword, kTypeSInt16, Presence::Required}};
constexpr ParameterSpec kDeviceIndex[] = {{kDeviceIndexKeyword, kTypeSInt16, Presence::Optional}};
constexpr ParameterSpec kSpeed[] = {{kScrollSpeedKeyword, kTypeSInt32, Presence::Required}};
constexpr ParameterSpec kFLock[] = {{kFLockKeyword, kTypeSInt16, Presence::Required}};

constexpr ParameterSpec kResult[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required}};
constexpr ParameterSpec kResultAndURL[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                           {kURLKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterSpec kResultAndFile[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                            {kFileAliasKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterSpec kResultAndType[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                            {kActionTypeKeyword, kTypeSInt16, Presence::Optional}};
constexpr ParameterSpec kResultAndKeyboardInfo[] = {
    {kKeyDirectObject, kTypeSInt16, Presence::Required},
    {kKeyboardInfoKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterSpec kResultAndDeviceInfo[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                                  {kDeviceInfoKeyword, kTypeWildCard, Presence::Optional}};
constexpr ParameterSpec kResultAndSpeed[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                             {kScrollSpeedKeyword, kTypeSInt32, Presence::Optional}};
constexpr ParameterSpec kResultAndFLock[] = {{kKeyDirectObject, kTypeSInt16, Presence::Required},
                                             {kFLockKeyword, kTypeSInt16, Presence::Optional}};

constexpr EventSpec kEvents[] = {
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

std::span<const EventSpec> events() {
    return kEvents;
}

} // namespace corvane::protocols::keyboard
