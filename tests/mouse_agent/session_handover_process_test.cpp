// The user switches away and back before the pane has answered whether to save: the claim the agent
// made for the returning user must stand when the pane's answer finally comes.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane::mouse_agent::test {
namespace {

using base::fourcc;
using ::testing::HasSubstr;

class SessionHandoverTest : public AgentProcessFixture {};

TEST_F(SessionHandoverTest, ALateAnswerToTheDeactivationDoesNotReleaseTheDriverClaimedAgain) {
    start_driver();
    PanePeer pane(root.path(), "wait");
    ASSERT_TRUE(pane.ready());
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
    ASSERT_THAT(dump_line("active user:"), HasSubstr("claims accepted 1, refused 0, releases 0"));

    write_session(getuid(), false);
    ASSERT_TRUE(eventually([&] { return pane.count("bdac") == 1; })) << agent->output();
    // Back before the pane answers; whatever the agent can handle while it waits, it handles.
    write_session(getuid(), true);
    settle();
    settle();
    pane.set_answer("1");
    const std::string claimed = "active user: " + uid + " (";
    EXPECT_TRUE(eventually([&] {
        return client().ask_short(fourcc("gbac")) == 1 &&
               dump_line("active user:").find(claimed) != std::string::npos;
    })) << dump_line("active user:");
    settle();
    EXPECT_EQ(client().ask_short(fourcc("gbac")), 1);
    EXPECT_THAT(dump_line("active user:"), HasSubstr(claimed));
}

} // namespace
} // namespace corvane::mouse_agent::test
