/*
 * Tests SteppedClock, whose time moves only when told, together with ClockControl, which takes
 * text commands and returns text answers through `perform`. The fixture builds the loop on the
 * stepped clock. Its TearDown destroys any control before checking that the loop has no sources
 * left, so whatever ClockControl registers must go when it does.
 */
#include "loop_fixture.h"
#include "platform/runloop/stepped_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace corvane::runloop {
namespace {

class SteppedClockTest : public ::testing::Test {
protected:
    // Resetting first means sources ClockControl added are gone before the count is checked.
    void TearDown() override {
        control.reset();
        EXPECT_EQ(loop.source_count(), 0u);
    }

    test::Watchdog watchdog;
    corvane::test::TempDir folder;
    SteppedClock clock;
    RunLoop loop{clock};
    std::unique_ptr<ClockControl> control;
};

TEST_F(SteppedClockTest, AdvancingFiresEveryTickOnTheWayAndAnswersTheTime) {
    auto created = ClockControl::create(loop, clock, folder / "clock.sock");
    ASSERT_TRUE(created) << created.error().context();
    control = std::move(*created);
    std::vector<long> ticks;
    // First due at 1 s, then every 200 ms. Advancing 999 leaves it short, and 1 more reaches 1000
    // and fires it. Advancing 1000 to 2000 fires it at 1200, 1400, 1600, 1800 and 2000, and
    // `now()` reads each tick's own time rather than 2000, so an advance steps through every
    // deadline on the way.
    auto timer = loop.add_timer(std::chrono::seconds(1), std::chrono::milliseconds(200), [&] {
        ticks.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    });
    ASSERT_TRUE(timer);

    // The reply gives the clock's total milliseconds after the step, not the step size.
    EXPECT_EQ(control->perform("advance 999"), "ok 999");
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(control->perform("advance 1"), "ok 1000");
    EXPECT_EQ(control->perform("advance 1000"), "ok 2000");
    EXPECT_EQ(ticks, (std::vector<long>{1000, 1200, 1400, 1600, 1800, 2000}));

    // The error cases are a missing argument, an empty one, a negative one, trailing characters,
    // and 86400001, one past a day's 86400000 ms.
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
    // Still six ticks, so no refused command moved the clock.
    EXPECT_EQ(ticks.size(), 6u);
}

TEST_F(SteppedClockTest, WhatIsAlreadyAtThePathIsNeverReplaced) {
    // An existing regular file sits at the socket path, so creation must fail and leave its
    // contents intact.
    corvane::test::write_text_file(folder / "clock.sock", "keep me");
    auto created = ClockControl::create(loop, clock, folder / "clock.sock");
    EXPECT_FALSE(created);
    EXPECT_EQ(corvane::test::read_text_file(folder / "clock.sock"), "keep me");
}

// The loop waits for an fd while a timer is not due (it would be idle on a manual clock, and would sleep
// towards the deadline on a real one), and finishes rather than blocking when no fd could move the time.
TEST_F(SteppedClockTest, TheLoopBlocksOnItsFdsAndNeverSleepsTowardsADeadline) {
    EXPECT_FALSE(sleeps_for_timers(clock.kind()));
    EXPECT_TRUE(blocks_on_fds(clock.kind()));
    int ticks = 0;
    auto timer = loop.add_timer(std::chrono::seconds(1), std::chrono::seconds(1), [&] { ++ticks; });
    ASSERT_TRUE(timer);
    // With only a timer and no fd to wait on, nothing could ever advance the time, so `run`
    // finishes instead of hanging.
    EXPECT_EQ(loop.run(), RunResult::Finished);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    base::UniqueFd read_end(pipe_fds[0]);
    base::UniqueFd write_end(pipe_fds[1]);
    // The only thing that moves the clock is this callback: each byte read advances it one second,
    // making the repeating timer due.
    auto watch = loop.add_fd(read_end.get(), FdEvents::Readable, [&](FdEvents) {
        char byte = 0;
        ASSERT_EQ(read(read_end.get(), &byte, 1), 1);
        clock.time().advance(std::chrono::seconds(1));
    });
    ASSERT_TRUE(watch);
    // Due now: the loop runs it without waiting for the fd.
    auto due = loop.add_one_shot(std::chrono::seconds(0), [&] { ++ticks; });
    ASSERT_TRUE(due);
    std::thread writer([&] { EXPECT_EQ(write(write_end.get(), "x", 1), 1); });
    // The writer's single byte advances the clock to 1 s, the timer fires, and `ticks` reaches 2.
    EXPECT_EQ(loop.run_until([&] { return ticks == 2; }), RunResult::ConditionMet);
    writer.join();
    EXPECT_EQ(clock.now().time_since_epoch(), std::chrono::seconds(1));
    // Both are released here so TearDown finds no sources left.
    watch->remove();
    timer->invalidate();
}

} // namespace
} // namespace corvane::runloop
