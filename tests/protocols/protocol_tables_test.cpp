/*
 * Checks the mouse and keyboard event tables, whose entries describe each event passed between
 * agent and pane, and the helpers built on those tables. expect_consistent holds any table to the
 * shared rules, and each protocol's test adds its own: the order of agent-bound events and the
 * priority of notifications for the mouse, and the reply shape of every request for the keyboard.
 * make_event and check_parameters are tested against one entry's declared request parameters.
 * install_handlers is tested against a list of bindings that must cover exactly the events of one
 * direction, or nothing is installed.
 */
#include "protocols/keyboard_events.h"
#include "protocols/mouse_events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane::protocols {
namespace {

using ae::AppleEvent;
using ae::Descriptor;
using base::fourcc;
using base::fourcc_to_string;

// Formats an entry as its class and ID four-character codes, each in single quotes and joined by a
// slash, the same form the install errors below use.
std::string name_of(const EventEntry& entry) {
    return "'" + fourcc_to_string(entry.event_class) + "'/'" + fourcc_to_string(entry.event_id) + "'";
}

// What holds for every table: events are unique, parameters are unique and of the types the system
// uses, requests that wait declare their reply, notifications and no-reply events declare none.
void expect_consistent(std::span<const EventEntry> events) {
    // Only 16-bit and 32-bit signed integers and the wildcard type are accepted as parameter types
    // in any table.
    const std::set<ae::DescType> known_types = {ae::kTypeSInt16, ae::kTypeSInt32, ae::kTypeWildCard};
    std::set<std::pair<ae::AEEventClass, ae::AEEventID>> seen;
    for (const auto& entry : events) {
        // set::insert gives false in .second for a repeated key, so a class and ID pair listed
        // twice fails here.
        EXPECT_TRUE(seen.insert({entry.event_class, entry.event_id}).second) << name_of(entry) << " twice";
        EXPECT_FALSE(entry.handler.empty()) << name_of(entry);
        // The same uniqueness and type rules run first over the request list and then over the
        // reply list; a keyword may still appear in both lists.
        for (const auto parameters : {entry.request, entry.reply}) {
            std::set<ae::AEKeyword> keywords;
            for (const auto& parameter : parameters) {
                EXPECT_TRUE(keywords.insert(parameter.keyword).second) << name_of(entry);
                EXPECT_TRUE(known_types.count(parameter.type)) << name_of(entry);
            }
        }
        const bool waits = entry.send.reply == ae::ReplyMode::WaitReply;
        EXPECT_EQ(waits, !entry.reply.empty())
            << name_of(entry) << ": a reply is declared exactly when one is awaited";
        // Pointers are compared, so find_event must return this very entry, not just an equal one;
        // together with the uniqueness check above, no lookup can stop at a duplicate.
        EXPECT_EQ(find_event(events, entry.event_class, entry.event_id), &entry);
    }
}

TEST(MouseProtocol, TableIsConsistent) {
    const auto events = mouse::events();
    expect_consistent(events);
    std::vector<std::string> to_agent;
    for (const auto& entry : events) {
        // Agent-bound event IDs are collected in table order; every other entry must have high
        // priority.
        if (entry.direction == Direction::ToAgent) {
            to_agent.push_back(fourcc_to_string(entry.event_id));
        } else {
            EXPECT_EQ(entry.send.priority, ae::Priority::High)
                << name_of(entry) << ": notifications go first";
        }
        // An entry with the quit ID is exempt from the class check; every other entry must be in
        // the mouse class.
        if (entry.event_id != ae::kAEQuitApplication) {
            EXPECT_EQ(entry.event_class, mouse::kEventClass) << name_of(entry);
        }
    }
    // The IDs are compared as strings, so a mismatch prints readable four-character codes rather
    // than integers.
    EXPECT_EQ(to_agent, (std::vector<std::string>{"quit", "mnex", "wprf", "rdpf", "gbac", "minf"}))
        << "the agent's installation order";
    const EventEntry* bdac = find_event(events, mouse::kEventClass, mouse::kBackgroundDeactivatedEvent);
    ASSERT_NE(bdac, nullptr);
    // The kBackgroundDeactivatedEvent entry is checked field by field: it waits for a reply, has
    // high priority and has no timeout.
    EXPECT_EQ(bdac->send,
              (ae::SendOptions{ae::ReplyMode::WaitReply, ae::Priority::High, ae::Timeout::none()}));
    // An unknown ID gives nullptr, not some other entry of the class.
    EXPECT_EQ(find_event(events, mouse::kEventClass, fourcc("nope")), nullptr);
}

TEST(KeyboardProtocol, TableIsConsistent) {
    const auto events = keyboard::events();
    expect_consistent(events);
    int requests = 0;
    for (const auto& entry : events) {
        EXPECT_EQ(entry.event_class, keyboard::kEventClass) << name_of(entry);
        // Only agent-bound entries count as requests; they alone are counted and have their
        // replies checked.
        if (entry.direction != Direction::ToAgent)
            continue;
        ++requests;
        // ASSERT rather than EXPECT, because reply[0] below would read past the end of an empty
        // vector.
        ASSERT_FALSE(entry.reply.empty()) << name_of(entry);
        EXPECT_EQ(entry.reply[0].keyword, ae::kKeyDirectObject)
            << name_of(entry) << ": every reply has the result";
        EXPECT_EQ(entry.reply[0].type, ae::kTypeSInt16) << name_of(entry);
    }
    // Twelve agent-bound requests; adding or removing a request changes this count.
    EXPECT_EQ(requests, 12);
    // The result is dereferenced with no null check, so this line also requires the update event
    // to be in the table.
    EXPECT_EQ(find_event(events, keyboard::kEventClass, keyboard::kUpdateKeyboardsEvent)->direction,
              Direction::ToPane);
}

TEST(EventTable, ParametersAreCheckedAsDeclared) {
    const auto events = keyboard::events();
    const EventEntry& set_type = *find_event(events, keyboard::kEventClass, keyboard::kSetKeyTypeEvent);
    const EventEntry& set_speed = *find_event(events, keyboard::kEventClass, keyboard::kSetScrollSpeedEvent);

    AppleEvent event = make_event(set_type, {0, 30});
    EXPECT_EQ(event.event_class(), keyboard::kEventClass);
    EXPECT_EQ(event.event_id(), keyboard::kSetKeyTypeEvent);
    EXPECT_EQ(event.target(), (ae::ProcessSerialNumber{0, 30}));
    EXPECT_EQ(event.return_id(), ae::kAutoGenerateReturnID);
    // An event made from the table entry alone has no parameters yet, so the required 'atyp' is
    // reported as not found.
    EXPECT_EQ(check_parameters(set_type.request, event).code(), ae::kErrAEDescNotFound)
        << "'atyp' is required";
    ASSERT_TRUE(event.put_param(keyboard::kActionTypeKeyword, Descriptor::int16(2)));
    // Once 'atyp' is present the check passes, even though the optional 'keyi' is absent.
    EXPECT_TRUE(check_parameters(set_type.request, event)) << "a missing 'keyi' means key 0";

    AppleEvent speed = make_event(set_speed, {0, 30});
    ASSERT_TRUE(speed.put_param(keyboard::kScrollSpeedKeyword, Descriptor::text("fast")));
    // Text is coerced to the declared parameter type: "fast" fails the coercion, while "3" on the
    // next lines passes it.
    EXPECT_EQ(check_parameters(set_speed.request, speed).code(), ae::kErrAECoercionFail);
    ASSERT_TRUE(speed.put_param(keyboard::kScrollSpeedKeyword, Descriptor::text("3")));
    EXPECT_TRUE(check_parameters(set_speed.request, speed));
}

TEST(EventTable, HandlersAreInstalledFromTheTableOrNotAtAll) {
    const auto events = mouse::events();
    const auto handler = [](const AppleEvent&, AppleEvent&) { return 0; };
    // Three of the pane-bound events; the table also has a pane-bound 'bdac' that has no binding
    // yet.
    std::vector<HandlerBinding> pane = {{mouse::kEventClass, mouse::kUpdateMiceEvent, handler},
                                        {mouse::kEventClass, mouse::kChordEvent, handler},
                                        {mouse::kEventClass, mouse::kBackgroundActivatedEvent, handler}};
    ae::HandlerTable table;
    // One unbound event fails the whole install: the error names that event and nothing is added
    // to the table.
    auto missing = install_handlers(table, events, Direction::ToPane, pane);
    EXPECT_EQ(missing.code(), base::kParamErr);
    EXPECT_EQ(missing.error().context(), "no handler for 'tdkx'/'bdac'");
    EXPECT_EQ(table.size(), 0u);

    // 'gbac' is agent-bound (it is in the agent list above), so binding it on the pane side is
    // refused and again nothing is installed.
    pane.push_back({mouse::kEventClass, mouse::kGetBackgroundAppActiveEvent, handler});
    auto wrong_side = install_handlers(table, events, Direction::ToPane, pane);
    EXPECT_EQ(wrong_side.error().context(), "no event 'tdkx'/'gbac' to handle on this side");
    EXPECT_EQ(table.size(), 0u);

    // Replacing the wrong-side binding with 'bdac' covers all four pane events, and only then does
    // the install go through.
    pane.back() = {mouse::kEventClass, mouse::kBackgroundDeactivatedEvent, handler};
    ASSERT_TRUE(install_handlers(table, events, Direction::ToPane, pane));
    EXPECT_EQ(table.size(), 4u);
    EXPECT_TRUE(table.contains(mouse::kEventClass, mouse::kBackgroundDeactivatedEvent));
    EXPECT_FALSE(table.contains(mouse::kEventClass, mouse::kGetBackgroundAppActiveEvent));
}

} // namespace
} // namespace corvane::protocols
