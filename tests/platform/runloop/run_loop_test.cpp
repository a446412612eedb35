/*
 * Exercises RunLoop's timers, one-shots and fd watches, mostly through the LoopTest fixture's
 * ManualClock, so time moves only when a test sets or advances it. The tests pin down the order of
 * dispatch within one iteration: fd callbacks in registration order before timers, and due timers
 * by deadline, then by registration. They check that removed or invalidated registrations never
 * run, even after their events were collected, and that nested runs neither reenter a callback nor
 * replay readiness. They also cover how `run`, `run_until` and `run_once` report their ends, and a
 * WaitHost that does the waiting in place of poll. A few tests use a RealClock loop, which
 * actually sleeps.
 */
#include "loop_fixture.h"
#include "platform/runloop/run_loop.h"
#include "test_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::runloop {
namespace {

using namespace std::chrono_literals;
using base::kParamErr;
using base::Result;
using test::LoopTest;
using test::Pipe;
using test::Watchdog;
using ::testing::ElementsAre;

// Milliseconds since the clock's epoch. A ManualClock starts at 0, so readings equal elapsed test
// time.
int64_t milliseconds(TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Manual clock and timer timing.

TEST(ManualClockTest, MovesOnlyWhenTold) {
    ManualClock clock;
    EXPECT_EQ(clock.kind(), ClockKind::Manual);
    EXPECT_EQ(milliseconds(clock.now()), 0);
    clock.advance(1500ms);
    // `set` overrides the earlier advance: the reading is 2000, not 3500.
    clock.set(TimePoint(2s));
    EXPECT_EQ(milliseconds(clock.now()), 2000);
    EXPECT_EQ(milliseconds(ManualClock(TimePoint(7s)).now()), 7000);

    // The real clock is only checked for never going backwards.
    RealClock real;
    EXPECT_EQ(real.kind(), ClockKind::Real);
    const TimePoint first = real.now();
    EXPECT_GE(real.now(), first);
}

TEST_F(LoopTest, RepeatingTimerFiresAtFirstFireThenEveryInterval) {
    std::vector<int64_t> fired;
    auto timer = loop.add_timer(1s, 200ms, [&] { fired.push_back(milliseconds(clock.now())); });
    ASSERT_TRUE(timer.ok());
    // `advance_and_run` stops at each deadline on its way, so each callback sees its own deadline
    // as the time. It returns the number of callbacks run: 3.
    EXPECT_EQ(advance_and_run(loop, clock, 1400ms), 3);
    EXPECT_THAT(fired, ElementsAre(1000, 1200, 1400));
    EXPECT_EQ(milliseconds(timer->next_fire().value()), 1600);
}

TEST_F(LoopTest, TimerFiresExactlyAtItsDeadlineNotBefore) {
    int fired = 0;
    auto timer = loop.add_timer(1s, 200ms, [&] { ++fired; });
    ASSERT_TRUE(timer.ok());
    const struct {
        Duration step;
        int fired_after;
    } steps[] = {{999ms, 0}, {1ms, 1}, {199ms, 1}, {1ms, 2}, {0ms, 2}, {200ms, 3}};
    for (const auto& step : steps) {
        clock.advance(step.step);
        loop.run_pending();
        EXPECT_EQ(fired, step.fired_after) << "at " << milliseconds(clock.now()) << " ms";
    }
}

TEST_F(LoopTest, TimeJumpFiresOnceAndKeepsThePhase) {
    std::vector<int64_t> fired;
    auto timer = loop.add_timer(1s, 200ms, [&] { fired.push_back(milliseconds(clock.now())); });
    ASSERT_TRUE(timer.ok());
    // Jumping to 1500 skips the deadlines at 1000, 1200 and 1400, but the timer fires only once.
    // Its next fire stays on the 1000 + n*200 grid at 1600.
    clock.set(TimePoint(1500ms));
    EXPECT_EQ(loop.run_pending(), 1) << "no burst of missed ticks";
    EXPECT_EQ(milliseconds(timer->next_fire().value()), 1600);
    // Likewise from 10050 the next grid point is 10200, which the later 150 ms advance reaches.
    clock.set(TimePoint(10050ms));
    loop.run_pending();
    EXPECT_EQ(milliseconds(timer->next_fire().value()), 10200);
    advance_and_run(loop, clock, 150ms);
    EXPECT_THAT(fired, ElementsAre(1500, 10050, 10200));
}

TEST_F(LoopTest, OneShotFiresOnceAndEndsItsRegistration) {
    int fired = 0;
    auto timer = loop.add_one_shot(500ms, [&] { ++fired; });
    ASSERT_TRUE(timer.ok());
    EXPECT_TRUE(timer->is_registered());
    advance_and_run(loop, clock, 10s);
    EXPECT_EQ(fired, 1);
    // Once fired, a one-shot unregisters itself: its handle reports no registration and no next
    // fire, and the loop has no sources left.
    EXPECT_FALSE(timer->is_registered());
    EXPECT_EQ(timer->next_fire(), std::nullopt);
    EXPECT_EQ(loop.source_count(), 0u);
}

TEST_F(LoopTest, AdvanceAndRunStopsAtDeadlinesThatCallbacksCreate) {
    std::vector<int64_t> fired;
    std::optional<Result<Timer>> follow_up;
    auto first = loop.add_one_shot(100ms, [&] {
        fired.push_back(milliseconds(clock.now()));
        // Created at 100 ms and due at 150. `advance_and_run` still stops there, then goes on to
        // the full 1000.
        follow_up = loop.add_one_shot(50ms, [&] { fired.push_back(milliseconds(clock.now())); });
    });
    ASSERT_TRUE(first.ok());
    advance_and_run(loop, clock, 1s);
    EXPECT_THAT(fired, ElementsAre(100, 150));
    EXPECT_EQ(milliseconds(clock.now()), 1000);
}

// The contract at the top of run_loop.h, clause by clause.

TEST_F(LoopTest, RegistrationCallsNeverRunCallbacks) {
    Pipe pipe;
    pipe.write_text("ready");
    std::vector<std::string> ran;
    auto immediate = loop.add_one_shot(0ms, [&] { ran.push_back("one-shot"); });
    auto repeating = loop.add_timer(0ms, 1s, [&] { ran.push_back("repeating"); });
    auto readable = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        ran.push_back("fd");
        (void)pipe.read_available();
    });
    ASSERT_TRUE(immediate.ok() && repeating.ok() && readable.ok());
    EXPECT_TRUE(ran.empty());
    // A pipe already readable and two timers due at 0 run only when the loop runs: the fd first,
    // then the timers in registration order.
    EXPECT_EQ(loop.run_pending(), 3);
    EXPECT_THAT(ran, ElementsAre("fd", "one-shot", "repeating"));
}

TEST_F(LoopTest, RemovedRegistrationNeverRuns) {
    struct Case {
        const char* name;
        void (*end)(Result<Timer>& timer);
    };
    const Case cases[] = {
        {"remove", [](Result<Timer>& timer) { timer->remove(); }},
        {"invalidate", [](Result<Timer>& timer) { timer->invalidate(); }},
        {"moved over", [](Result<Timer>& timer) { *timer = Timer(); }},
        {"destroyed", [](Result<Timer>& timer) { Timer gone = std::move(timer).value(); }},
    };
    for (const auto& c : cases) {
        int fired = 0;
        auto timer = loop.add_timer(0ms, 100ms, [&] { ++fired; });
        ASSERT_TRUE(timer.ok());
        c.end(timer);
        EXPECT_FALSE(timer->is_registered()) << c.name;
        EXPECT_EQ(loop.source_count(), 0u) << c.name;
        advance_and_run(loop, clock, 1s);
        EXPECT_EQ(fired, 0) << c.name;
    }

    Pipe pipe;
    pipe.write_text("x");
    int fd_calls = 0;
    auto watch = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) { ++fd_calls; });
    ASSERT_TRUE(watch.ok());
    watch->remove();
    EXPECT_EQ(loop.run_pending(), 0);
    EXPECT_EQ(fd_calls, 0);
}

TEST_F(LoopTest, InvalidatedFromAnotherCallbackOfTheSameIterationNeverFires) {
    std::vector<std::string> ran;
    Result<Timer> second = Timer();
    // Both timers fall due together; the first runs first by registration order and invalidates
    // the second, whose deadline was already collected, yet the second never fires.
    auto first = loop.add_timer(1s, 1s, [&] {
        ran.push_back("first");
        second->invalidate();
    });
    second = loop.add_timer(1s, 1s, [&] { ran.push_back("second"); });
    ASSERT_TRUE(first.ok() && second.ok());
    advance_and_run(loop, clock, 3s);
    EXPECT_THAT(ran, ElementsAre("first", "first", "first"));
    // Only the first timer remains registered.
    EXPECT_EQ(loop.source_count(), 1u);
}

TEST_F(LoopTest, RemovedFromAnotherCallbackAfterEventsWereCollectedNeverRuns) {
    // Both pipes are ready in the same poll, fds are dispatched in registration order and before
    // timers: the first callback removes the others after their events were collected.
    Pipe first_pipe;
    Pipe second_pipe;
    first_pipe.write_text("1");
    second_pipe.write_text("2");
    std::vector<std::string> ran;
    Result<FdWatch> second = FdWatch();
    Result<Timer> timer = Timer();
    auto first = loop.add_fd(first_pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        ran.push_back("first");
        (void)first_pipe.read_available();
        // The second fd's readiness and the timer's deadline were already collected in this
        // iteration, and they are still dropped.
        second->remove();
        timer->invalidate();
    });
    second =
        loop.add_fd(second_pipe.read_fd(), FdEvents::Readable, [&](FdEvents) { ran.push_back("second"); });
    timer = loop.add_one_shot(0ms, [&] { ran.push_back("timer"); });
    ASSERT_TRUE(first.ok() && second.ok() && timer.ok());
    loop.run_pending();
    EXPECT_THAT(ran, ElementsAre("first"));
}

TEST_F(LoopTest, FailedRegistrationKeepsNothingAndNeverRuns) {
    Pipe pipe;
    pipe.write_text("x");
    // A number that was valid a moment ago but is now closed.
    int closed_fd = dup(pipe.read_fd());
    close(closed_fd);
    int calls = 0;
    auto count = [&] { ++calls; };
    auto count_fd = [&](FdEvents) { ++calls; };
    const struct {
        const char* name;
        int32_t code;
    } results[] = {
        {"negative first fire", loop.add_timer(-1ms, 1s, count).code()},
        {"zero interval", loop.add_timer(0ms, 0ms, count).code()},
        {"negative interval", loop.add_timer(1s, -1s, count).code()},
        {"empty timer callback", loop.add_timer(1s, 1s, nullptr).code()},
        {"negative delay", loop.add_one_shot(-1ns, count).code()},
        {"empty one-shot callback", loop.add_one_shot(0ms, nullptr).code()},
        {"negative fd", loop.add_fd(-1, FdEvents::Readable, count_fd).code()},
        {"closed fd", loop.add_fd(closed_fd, FdEvents::Readable, count_fd).code()},
        {"error interest", loop.add_fd(pipe.read_fd(), FdEvents::Error, count_fd).code()},
        {"unknown interest bit", loop.add_fd(pipe.read_fd(), static_cast<FdEvents>(16), count_fd).code()},
        {"empty fd callback", loop.add_fd(pipe.read_fd(), FdEvents::Readable, nullptr).code()},
    };
    for (const auto& result : results)
        EXPECT_EQ(result.code, kParamErr) << result.name;
    EXPECT_EQ(loop.source_count(), 0u);
    // Failed registrations leave nothing behind, so 5 s of time runs no callback.
    EXPECT_EQ(advance_and_run(loop, clock, 5s), 0);
    EXPECT_EQ(calls, 0);
}

// Deadlines: E at 0, B and C at 1 s, A and D at 2 s. Ties go by registration order, B before C and
// A before D, which gives EBCAD.
TEST_F(LoopTest, TimersDueTogetherFireByDeadlineThenRegistration) {
    std::string order;
    auto a = loop.add_one_shot(2s, [&] { order += 'A'; });
    auto b = loop.add_timer(1s, 10s, [&] { order += 'B'; });
    auto c = loop.add_one_shot(1s, [&] { order += 'C'; });
    auto d = loop.add_timer(2s, 10s, [&] { order += 'D'; });
    auto e = loop.add_one_shot(0s, [&] { order += 'E'; });
    ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok() && e.ok());
    clock.set(TimePoint(3s));
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 5) << "all due timers fire in one iteration";
    EXPECT_EQ(order, "EBCAD");
}

TEST_F(LoopTest, TimerAddedByATimerCallbackFiresInALaterIteration) {
    std::string ran;
    std::optional<Result<Timer>> added;
    auto first = loop.add_one_shot(0ms, [&] {
        ran += '1';
        // Due at once, but added during dispatch, so it waits for the next iteration.
        added = loop.add_one_shot(0ms, [&] { ran += '2'; });
    });
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 1);
    EXPECT_EQ(ran, "1");
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 1);
    EXPECT_EQ(ran, "12");
}

TEST_F(LoopTest, CallbackMayEndItsOwnRegistration) {
    // The handle lives in state the callback destroys; the callback's captures must survive the call.
    int fired = 0;
    // The handle lives on the heap so the callback can destroy it mid-call.
    auto holder = std::make_unique<std::optional<Result<Timer>>>();
    *holder = loop.add_timer(100ms, 100ms, [&, tag = std::string(64, 'x')] {
        ++fired;
        // Destroying the handle ends the registration while its callback is still running. The
        // loop must keep the callback object, and so `tag`, alive until it returns, and the timer
        // must not fire a third time.
        if (fired == 2)
            holder.reset();
        EXPECT_EQ(tag.size(), 64u);
    });
    advance_and_run(loop, clock, 1s);
    EXPECT_EQ(fired, 2);

    Pipe pipe;
    pipe.write_text("x");
    int fd_calls = 0;
    Result<FdWatch> watch = FdWatch();
    watch = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        ++fd_calls;
        *watch = FdWatch();
    });
    loop.run_pending();
    loop.run_pending();
    EXPECT_EQ(fd_calls, 1) << "still readable, but no longer watched";
}

TEST_F(LoopTest, CallbackIsNotReenteredByANestedRun) {
    // The tick's callback waits modally while time runs past five of its intervals: it is not called
    // again inside the wait, and afterwards fires once, not five times.
    Pipe pipe;
    bool reply = false;
    bool in_tick = false;
    std::vector<int64_t> ticks;
    auto answer = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        (void)pipe.read_available();
        // Inside the nested wait the answer moves the clock from 200 to 1200.
        clock.advance(1s);
        reply = true;
    });
    auto tick = loop.add_timer(200ms, 200ms, [&] {
        EXPECT_FALSE(in_tick) << "re-entered";
        in_tick = true;
        ticks.push_back(milliseconds(clock.now()));
        if (ticks.size() == 1) {
            pipe.write_text("reply");
            EXPECT_EQ(loop.run_until([&] { return reply; }), RunResult::ConditionMet);
        }
        in_tick = false;
    });
    ASSERT_TRUE(answer.ok() && tick.ok());
    advance_and_run(loop, clock, 200ms);
    // After the wait the clock reads 1200, five intervals later. The timer fires once there rather
    // than five times, and its next fire is 1400, as after a time jump.
    EXPECT_THAT(ticks, ElementsAre(200, 1200));
    EXPECT_EQ(milliseconds(tick->next_fire().value()), 1400);

    // An fd still readable while its callback waits is not reported to the nested iterations.
    Pipe request;
    request.write_text("request");
    int calls = 0;
    bool in_read = false;
    auto reader = loop.add_fd(request.read_fd(), FdEvents::Readable, [&](FdEvents) {
        EXPECT_FALSE(in_read) << "re-entered";
        in_read = true;
        if (++calls == 1)
            loop.run_pending();
        (void)request.read_available();
        in_read = false;
    });
    ASSERT_TRUE(reader.ok());
    loop.run_pending();
    EXPECT_EQ(calls, 1);
}

TEST_F(LoopTest, NestedIterationDoesNotRunCollectedEventsTwice) {
    // The outer iteration collected both fds (and both timers) before the first callback ran a nested
    // iteration that handled the second; the outer one must not hand it stale readiness or fire it again.
    Pipe first_pipe;
    Pipe second_pipe;
    first_pipe.write_text("1");
    second_pipe.write_text("2");
    int second_calls = 0;
    auto first = loop.add_fd(first_pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        (void)first_pipe.read_available();
        // The nested run handles the second pipe, whose readiness the outer iteration had already
        // collected.
        loop.run_pending();
    });
    auto second = loop.add_fd(second_pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        ++second_calls;
        EXPECT_EQ(second_pipe.read_available(), "2") << "called without data";
    });
    ASSERT_TRUE(first.ok() && second.ok());
    loop.run_pending();
    EXPECT_EQ(second_calls, 1);

    int late_calls = 0;
    // The same case with timers: the nested run fires `late`, and the outer iteration must not
    // fire it a second time.
    auto early = loop.add_one_shot(0ms, [&] { loop.run_pending(); });
    auto late = loop.add_timer(0ms, 1s, [&] { ++late_calls; });
    ASSERT_TRUE(early.ok() && late.ok());
    loop.run_pending();
    EXPECT_EQ(late_calls, 1);
}

// Runs: stop, nesting, results.

TEST_F(LoopTest, CallbackStopsTheLoop) {
    int ticks = 0;
    auto tick = loop.add_timer(1s, 1s, [&] {
        if (++ticks == 3)
            loop.stop();
    });
    ASSERT_TRUE(tick.ok());
    // With a manual clock, `run` returns Idle when nothing is due instead of waiting. Ticks go 0,
    // then 1, then 2 by `run_pending`, and the third tick stops the last `run`.
    EXPECT_EQ(loop.run(), RunResult::Idle) << "a manual clock never waits for a timer";
    EXPECT_EQ(ticks, 0);
    clock.advance(1s);
    EXPECT_EQ(loop.run(), RunResult::Idle);
    clock.advance(1s);
    loop.run_pending();
    clock.advance(1s);
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(loop.run_depth(), 0);
}

TEST_F(LoopTest, StopWithNoRunInProgressEndsTheNextRunAtOnce) {
    int fired = 0;
    auto timer = loop.add_one_shot(0ms, [&] { ++fired; });
    ASSERT_TRUE(timer.ok());
    // A stop made outside any run is kept. The next `run` returns Stopped before firing anything;
    // the one after fires the one-shot and finishes with nothing left.
    loop.stop();
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(loop.run(), RunResult::Finished) << "the kept stop is used up";
    EXPECT_EQ(fired, 1);
}

TEST_F(LoopTest, NestedRunStopsOnlyTheInnerOne) {
    std::vector<std::string> log;
    std::optional<Result<Timer>> inner_stop;
    std::optional<Result<Timer>> outer_stop;
    auto modal = loop.add_one_shot(0ms, [&] {
        // The outer run is depth 1 and the modal run inside this callback is depth 2.
        log.push_back("modal wait at depth " + std::to_string(loop.run_depth()));
        inner_stop = loop.add_one_shot(0ms, [&] {
            log.push_back("inner stop at depth " + std::to_string(loop.run_depth()));
            // This stop ends only the inner run; the outer one goes on until the second one-shot
            // stops it at depth 1.
            loop.stop();
        });
        const RunResult inner = loop.run();
        log.push_back(inner == RunResult::Stopped ? "inner stopped" : "inner ended otherwise");
        outer_stop = loop.add_one_shot(0ms, [&] {
            log.push_back("outer stop at depth " + std::to_string(loop.run_depth()));
            loop.stop();
        });
    });
    ASSERT_TRUE(modal.ok());
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_THAT(log, ElementsAre("modal wait at depth 1", "inner stop at depth 2", "inner stopped",
                                 "outer stop at depth 1"));
    EXPECT_EQ(loop.run_depth(), 0);
}

TEST_F(LoopTest, RunUntilEndsWhenItsConditionHolds) {
    int ticks = 0;
    auto tick = loop.add_timer(0ms, 100ms, [&] { ++ticks; });
    ASSERT_TRUE(tick.ok());
    // The condition is tested before any iteration, so a true condition runs nothing.
    EXPECT_EQ(loop.run_until([] { return true; }), RunResult::ConditionMet);
    EXPECT_EQ(ticks, 0) << "a condition already true runs nothing";
    // Each iteration the first timer counts and the second moves the clock by 100 ms, making the
    // next tick due. The run ends when the count reaches 4.
    auto advance = loop.add_timer(0ms, 100ms, [&] { clock.advance(100ms); });
    ASSERT_TRUE(advance.ok());
    EXPECT_EQ(loop.run_until([&] { return ticks == 4; }), RunResult::ConditionMet);
    EXPECT_EQ(ticks, 4);
}

TEST_F(LoopTest, RunWithNothingToWaitForFinishes) {
    EXPECT_EQ(loop.run(), RunResult::Finished);
    Pipe pipe;
    pipe.write_text("x");
    // A watch with no interest cannot wake the loop, so it does not keep `run` from finishing.
    auto paused = loop.add_fd(pipe.read_fd(), FdEvents::None, [](FdEvents) {});
    ASSERT_TRUE(paused.ok());
    EXPECT_EQ(loop.run(), RunResult::Finished) << "a paused fd cannot wake the loop";

    RealClock real_clock;
    RunLoop real_loop(real_clock);
    EXPECT_EQ(real_loop.run(), RunResult::Finished);
    // A real-clock loop with no sources also finishes rather than blocking, even for `run_until`
    // with a condition that is never true and for a waiting `run_once`, which returns 0 callbacks.
    EXPECT_EQ(real_loop.run_until([] { return false; }), RunResult::Finished);
    EXPECT_EQ(real_loop.run_once(WaitMode::Wait), 0);
}

// Fd sources.

TEST_F(LoopTest, PipeBecomesReadable) {
    Pipe pipe;
    std::vector<std::string> received;
    auto watch = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents ready) {
        EXPECT_EQ(ready, FdEvents::Readable);
        received.push_back(pipe.read_available());
    });
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(loop.run_pending(), 0);
    pipe.write_text("hello");
    EXPECT_EQ(loop.run_pending(), 1);
    // The callback drained the pipe, so nothing is ready on the next run.
    EXPECT_EQ(loop.run_pending(), 0);
    EXPECT_THAT(received, ElementsAre("hello"));
}

TEST_F(LoopTest, InterestCanChange) {
    Pipe pipe;
    std::vector<FdEvents> seen;
    auto watch = loop.add_fd(pipe.write_fd(), FdEvents::None, [&](FdEvents ready) { seen.push_back(ready); });
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(loop.run_pending(), 0);
    ASSERT_TRUE(watch->set_interest(FdEvents::Writable).ok());
    // The write end of a pipe is writable at once.
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 1);
    ASSERT_TRUE(watch->set_interest(FdEvents::Readable | FdEvents::Writable).ok());
    // It is never readable, so adding Readable still reports Writable only.
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 1);
    ASSERT_TRUE(watch->set_interest(FdEvents::None).ok());
    EXPECT_EQ(loop.run_pending(), 0);
    EXPECT_THAT(seen, ElementsAre(FdEvents::Writable, FdEvents::Writable));

    // HangUp cannot be asked for, and a removed watch refuses any new interest.
    EXPECT_EQ(watch->set_interest(FdEvents::HangUp).code(), kParamErr);
    watch->remove();
    EXPECT_EQ(watch->set_interest(FdEvents::Readable).code(), kParamErr);
}

TEST_F(LoopTest, ClosedPeerIsReportedAsHangUp) {
    Pipe pipe;
    pipe.write_text("last words");
    pipe.close_write();
    std::string received;
    std::vector<FdEvents> seen;
    Result<FdWatch> watch = FdWatch();
    watch = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents ready) {
        seen.push_back(ready);
        const std::string text = pipe.read_available();
        received += text;
        if (text.empty())
            watch->remove();
    });
    ASSERT_TRUE(watch.ok());
    loop.run_pending();
    EXPECT_EQ(received, "last words");
    // The first call sees the data together with the hang-up. The second sees the hang-up alone,
    // reads nothing and removes the watch, which ends the calls.
    EXPECT_THAT(seen, ElementsAre(FdEvents::Readable | FdEvents::HangUp, FdEvents::HangUp));
}

TEST_F(LoopTest, FdClosedWhileWatchedIsReportedAsError) {
    Pipe pipe;
    std::vector<FdEvents> seen;
    Result<FdWatch> watch = FdWatch();
    watch = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents ready) {
        seen.push_back(ready);
        watch->remove();
    });
    ASSERT_TRUE(watch.ok());
    pipe.close_read();
    loop.run_pending();
    // Closing an fd while it is watched is reported as Error alone, even though only Readable was
    // asked for.
    EXPECT_THAT(seen, ElementsAre(FdEvents::Error));
}

TEST_F(LoopTest, WatchesSharingAnFdEachGetWhatTheyAskedForInRegistrationOrder) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> log;
    auto writer = loop.add_fd(pair[0], FdEvents::Writable, [&](FdEvents ready) {
        log.push_back(ready == FdEvents::Writable ? "writer" : "writer?");
    });
    auto reader = loop.add_fd(pair[0], FdEvents::Readable, [&](FdEvents ready) {
        char byte;
        EXPECT_EQ(read(pair[0], &byte, 1), 1);
        log.push_back(ready == FdEvents::Readable ? "reader" : "reader?");
    });
    ASSERT_TRUE(writer.ok() && reader.ok());
    // The socket is always writable, so the writer alone runs at first. Once a byte arrives both
    // run, writer first by registration order, and each sees only the event it asked for.
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 1);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(loop.run_once(WaitMode::NoWait), 2);
    EXPECT_THAT(log, ElementsAre("writer", "writer", "reader"));

    // The other watch of the fd carries on alone, and pausing it leaves nothing to wait for.
    writer->remove();
    log.clear();
    ASSERT_EQ(write(pair[1], "y", 1), 1);
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_THAT(log, ElementsAre("reader"));
    ASSERT_TRUE(reader->set_interest(FdEvents::None).ok());
    close(pair[1]);
    // With the remaining watch paused, the peer's close is not reported, and `run` finishes since
    // nothing can wake the loop.
    EXPECT_EQ(loop.run_pending(), 0) << "a paused watch is told of no hang-up";
    EXPECT_EQ(loop.run(), RunResult::Finished);
    reader->remove();
    close(pair[0]);
}

TEST_F(LoopTest, AnFdNumberUsedAgainReachesOnlyItsNewWatch) {
    std::vector<std::string> log;
    auto first = std::make_unique<Pipe>();
    const int number = first->read_fd();
    auto old_watch = loop.add_fd(number, FdEvents::Readable, [&](FdEvents) { log.push_back("old"); });
    ASSERT_TRUE(old_watch.ok());
    EXPECT_EQ(loop.run_pending(), 0);
    old_watch->remove();
    first.reset();

    Pipe second;
    // The kernel hands out the lowest free number, so the new pipe reuses the old one's.
    ASSERT_EQ(second.read_fd(), number) << "the lowest free number is given again";
    auto new_watch = loop.add_fd(second.read_fd(), FdEvents::Readable,
                                 [&](FdEvents) { log.push_back("new " + second.read_available()); });
    ASSERT_TRUE(new_watch.ok());
    second.write_text("x");
    // Only the new watch runs; the removed watch on the same number is never called.
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_THAT(log, ElementsAre("new x"));
}

TEST_F(LoopTest, ARegularFileIsAlwaysReady) {
    corvane::test::TempDir folder;
    const int fd = open((folder / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<FdEvents> seen;
    Result<FdWatch> watch = FdWatch();
    watch = loop.add_fd(fd, FdEvents::Readable | FdEvents::Writable, [&](FdEvents ready) {
        seen.push_back(ready);
        watch->remove();
    });
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(loop.run_pending(), 1);
    // A regular file reports readable and writable at once, in one call.
    EXPECT_THAT(seen, ElementsAre(FdEvents::Readable | FdEvents::Writable));
    close(fd);
}

// Handles.

TEST(RunLoopHandleTest, HandleMayOutliveItsLoop) {
    Watchdog watchdog;
    ManualClock clock;
    Result<Timer> timer = Timer();
    {
        RunLoop loop(clock);
        timer = loop.add_timer(1s, 1s, [] {});
        ASSERT_TRUE(timer.ok());
        Timer moved = std::move(timer).value();
        EXPECT_TRUE(moved.is_registered());
        // Moving out empties the handle, and moving back restores a live registration.
        EXPECT_FALSE(timer->is_registered()) << "a moved-from handle is empty";
        *timer = std::move(moved);
        EXPECT_EQ(loop.source_count(), 1u);
    }
    // Once the loop is destroyed, the handle reports no registration and no next fire, and
    // `remove` on it does nothing.
    EXPECT_FALSE(timer->is_registered());
    EXPECT_EQ(timer->next_fire(), std::nullopt);
    timer->remove();
}

// The real clock: the loop sleeps in poll until a deadline or fd activity.

TEST(RealClockLoopTest, BlockingRunWakesForDeadlinesAndFds) {
    Watchdog watchdog;
    RealClock clock;
    RunLoop loop(clock);
    Pipe pipe;
    std::vector<std::string> log;
    auto writer = loop.add_one_shot(1ms, [&] {
        log.push_back("timer");
        pipe.write_text("x");
    });
    auto reader = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) {
        log.push_back("fd " + pipe.read_available());
        loop.stop();
    });
    ASSERT_TRUE(writer.ok() && reader.ok());
    // The real clock makes `run` sleep until the 1 ms one-shot. The one-shot writes the pipe, and
    // the fd callback stops the loop.
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_THAT(log, ElementsAre("timer", "fd x"));
}

// Waiting through a host (a toolkit sharing the thread).

// Polls like ppoll, noting each wait, and serves its own events (queued functions) inside the wait.
class RecordingHost final : public WaitHost {
public:
    // Records the fds and timeout of each wait and runs at most one queued event of its own. It
    // then polls with a zero timeout whatever timeout was asked, so it never sleeps.
    int wait(pollfd* fds, std::size_t count, std::optional<Duration> timeout) override {
        waits.push_back({count, timeout});
        if (!own_events.empty()) {
            auto event = std::move(own_events.front());
            own_events.erase(own_events.begin());
            event();
        }
        return ::poll(fds, count, 0);
    }
    struct Wait {
        std::size_t fds;
        std::optional<Duration> timeout;
    };
    std::vector<Wait> waits;
    std::vector<std::function<void()>> own_events;
};

TEST_F(LoopTest, AWaitHostServesItsOwnEventsAndTheLoopsSourcesInOneWait) {
    RecordingHost host;
    loop.set_wait_host(&host);
    Pipe pipe;
    std::vector<std::string> log;
    auto reader = loop.add_fd(pipe.read_fd(), FdEvents::Readable,
                              [&](FdEvents) { log.push_back("fd " + pipe.read_available()); });
    auto timer = loop.add_one_shot(5s, [&] { log.push_back("timer"); });
    ASSERT_TRUE(reader.ok() && timer.ok());

    // The host's event (a click) writes to the pipe; the same iteration dispatches the fd.
    host.own_events.push_back([&] {
        log.push_back("click");
        pipe.write_text("x");
    });
    // The click happens inside the wait, before the poll, so the same iteration sees the pipe
    // readable and dispatches it: one callback.
    EXPECT_EQ(loop.run_once(WaitMode::Wait), 1);
    EXPECT_THAT(log, ElementsAre("click", "fd x"));
    ASSERT_EQ(host.waits.size(), 1u);
    // The wait covers only the pipe; the timer adds no fd.
    EXPECT_EQ(host.waits[0].fds, 1u);
    EXPECT_EQ(host.waits[0].timeout, Duration::zero()) << "a manual clock never waits";

    advance_and_run(loop, clock, 5s);
    EXPECT_THAT(log, ElementsAre("click", "fd x", "timer"));
    // Detached so the loop no longer calls into the host.
    loop.set_wait_host(nullptr);
}

TEST_F(LoopTest, WithAWaitHostTheLoopDoesNotFinishForWantOfSources) {
    RealClock real;
    RunLoop real_loop(real);
    RecordingHost host;
    real_loop.set_wait_host(&host);
    bool answered = false;
    // Nothing of the loop's own could end this modal wait; the host's third event does.
    host.own_events = {[] {}, [] {}, [&] { answered = true; }};
    // Each iteration makes one host wait. The condition turns true after the third, so the loop
    // did not finish for want of sources.
    EXPECT_EQ(real_loop.run_until([&] { return answered; }), RunResult::ConditionMet);
    ASSERT_EQ(host.waits.size(), 3u);
    // Without a loop deadline, the host is asked to wait with no timeout.
    EXPECT_FALSE(host.waits[0].timeout.has_value()) << "no deadline: the host may sleep until its own events";
    real_loop.set_wait_host(nullptr);
    // With the host gone, the same loop with no sources finishes.
    EXPECT_EQ(real_loop.run(), RunResult::Finished);
}

TEST_F(LoopTest, ANestedRunInsideAHostEventTakesOverWhatTheOuterWaitSaw) {
    RecordingHost host;
    loop.set_wait_host(&host);
    Pipe pipe;
    int dispatched = 0;
    // Left unread, so the fd stays ready: only the iteration serial keeps the outer one from running it.
    auto reader = loop.add_fd(pipe.read_fd(), FdEvents::Readable, [&](FdEvents) { ++dispatched; });
    ASSERT_TRUE(reader.ok());
    pipe.write_text("x");
    // A modal wait started from the host's event serves the fd; the outer iteration must not run it again.
    host.own_events.push_back([&] { loop.run_once(WaitMode::NoWait); });
    loop.run_once(WaitMode::NoWait);
    EXPECT_EQ(dispatched, 1);
    loop.set_wait_host(nullptr);
}

} // namespace
} // namespace corvane::runloop
