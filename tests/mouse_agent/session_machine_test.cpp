/*
 * Checks the session machine's transition function exhaustively. A table pairs each of the three
 * states with each of the five events and gives the next state and action expected for that pair.
 * The loop compares what session_transition returns against every row. The function is pure, so
 * the test needs no fixture and no order of calls.
 */
#include "mouse_agent/session/session_machine.h"

#include <gtest/gtest.h>

namespace corvane::mouse_agent {
namespace {

using enum SessionState;

// One row of the table: the state the machine is in, the event that arrives, and the state and
// action that session_transition must return for that pair.
struct TransitionCase {
    SessionState from;
    SessionEvent event;
    SessionTransition expected;
};

// The whole hand-over: every state against every event.
TEST(SessionMachine, EveryStateAndEventHasItsTransition) {
    // Fifteen rows, five events for each of the three states, so a new state or event shows up
    // here as a row to add.
    const TransitionCase cases[] = {
        {Waiting, SessionEvent::OwnUserConfirmed, {Active, SessionAction::Activate}},
        {Waiting, SessionEvent::OtherUserConfirmed, {Waiting, SessionAction::None}},
        {Waiting, SessionEvent::ClaimRequested, {Waiting, SessionAction::Claim}},
        {Waiting, SessionEvent::SessionActivated, {Waiting, SessionAction::Claim}},
        {Waiting, SessionEvent::SessionDeactivated, {Away, SessionAction::Deactivate}},
        // Confirmed again: the preferences are loaded afresh.
        {Active, SessionEvent::OwnUserConfirmed, {Active, SessionAction::Activate}},
        {Active, SessionEvent::OtherUserConfirmed, {Active, SessionAction::None}},
        {Active, SessionEvent::ClaimRequested, {Active, SessionAction::Claim}},
        {Active, SessionEvent::SessionActivated, {Active, SessionAction::Claim}},
        {Active, SessionEvent::SessionDeactivated, {Away, SessionAction::Deactivate}},
        // The driver chose this user while the session is not in front: release it again.
        {Away, SessionEvent::OwnUserConfirmed, {Away, SessionAction::Release}},
        {Away, SessionEvent::OtherUserConfirmed, {Away, SessionAction::None}},
        {Away, SessionEvent::ClaimRequested, {Away, SessionAction::None}},
        {Away, SessionEvent::SessionActivated, {Waiting, SessionAction::Claim}},
        {Away, SessionEvent::SessionDeactivated, {Away, SessionAction::Deactivate}},
    };
    // EXPECT_EQ does not stop the test, so every row is checked even after a failure; the streamed
    // message names the state and event, since all fifteen rows share one assertion.
    for (const auto& item : cases) {
        const SessionTransition got = session_transition(item.from, item.event);
        EXPECT_EQ(got, item.expected) << to_string(item.from) << " + " << to_string(item.event) << " gave "
                                      << to_string(got.next) << "/" << to_string(got.action);
    }
}

} // namespace
} // namespace corvane::mouse_agent
