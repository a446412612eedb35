/*
 * Tests ClockControl, a text command interface that moves a SteppedClock. Advancing the clock
 * fires the loop's timers at each moment passed and answers the new total time. Malformed commands
 * get error answers and do not move the clock. Creation refuses a path that already holds
 * something. The fixture owns the loop and clock, and TearDown checks that destroying the control
 * leaves no sources behind.
 */
#include "loop_fixture.h"
#include "mouse_agent/core/test_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::mouse_agent {
namespace {

class TestClockTest : public ::testing::Test {
protected:
    // The control is destroyed first, so the count that follows shows whether anything it added to
    // the loop outlives it; a leftover source fails every test.
    void TearDown() override {
        control.reset();
        EXPECT_EQ(loop.source_count(), 0u);
    }

    runloop::test::Watchdog watchdog;
    corvane::test::TempDir folder;
    SteppedClock clock;
    runloop::RunLoop loop{clock};
    std::unique_ptr<ClockControl> control;
};

TEST_F(TestClockTest, AdvancingFiresEveryTickOnTheWayAndAnswersTheTime) {
    auto created = ClockControl::create(loop, clock, folder / "clock.sock");
    ASSERT_TRUE(created) << created.error().context();
    control = std::move(*created);
    std::vector<long> ticks;
    // First fire at 1000 ms, then every 200 ms; each tick records the clock's time in
    // milliseconds, so the vector shows exactly which moments an advance passed through.
    auto timer = loop.add_timer(std::chrono::seconds(1), std::chrono::milliseconds(200), [&] {
        ticks.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    });
    ASSERT_TRUE(timer);

    // 999 ms stops just short of the first fire; the next 1 ms reaches 1000 and fires once; 1000
    // more passes 1200, 1400, 1600, 1800 and 2000, six ticks in all.
    EXPECT_EQ(control->perform("advance 999"), "ok 999");
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(control->perform("advance 1"), "ok 1000");
    EXPECT_EQ(control->perform("advance 1000"), "ok 2000");
    EXPECT_EQ(ticks, (std::vector<long>{1000, 1200, 1400, 1600, 1800, 2000}));

    const std::pair<std::string, std::string> refused[] = {
        {"advance", "error unknown command; try \"advance <milliseconds>\""},
        {"advance ", "error \"\" is not a number of milliseconds up to a day"},
        {"advance -5", "error \"-5\" is not a number of milliseconds up to a day"},
        {"advance 12x", "error \"12x\" is not a number of milliseconds up to a day"},
        {"advance 86400001", "error \"86400001\" is not a number of milliseconds up to a day"},
        {"jump 5", "error unknown command; try \"advance <milliseconds>\""},
    };
    for (const auto& [command, answer] : refused)
        EXPECT_EQ(control->perform(command), answer) << command;
    // Still six: none of the refused commands moved the clock or fired the timer.
    EXPECT_EQ(ticks.size(), 6u);
}

TEST_F(TestClockTest, WhatIsAlreadyAtThePathIsNeverReplaced) {
    corvane::test::write_text_file(folder / "clock.sock", "keep me");
    auto created = ClockControl::create(loop, clock, folder / "clock.sock");
    EXPECT_FALSE(created);
    EXPECT_EQ(corvane::test::read_text_file(folder / "clock.sock"), "keep me");
}

} // namespace
} // namespace corvane::mouse_agent
