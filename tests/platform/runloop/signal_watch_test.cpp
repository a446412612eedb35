/*
 * Tests the run loop's signal watches. While a watch lives, its signals are blocked on the calling
 * thread, and one sent meanwhile stays pending until `run` or `run_pending` hands it to the
 * callback on the loop thread. Removing the watch, or destroying the loop, puts back the mask it
 * found and throws away signals still queued. A refused request returns `kParamErr` and leaves
 * both the mask and the loop's source count as they were.
 */
#include "loop_fixture.h"
#include "platform/runloop/run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

namespace corvane::runloop {
namespace {

using base::kParamErr;
using base::Result;
using test::LoopTest;
using test::Watchdog;
using ::testing::ElementsAre;

// Passing nullptr as the new set makes `pthread_sigmask` only report this thread's mask. The
// checks hold because the tests and the loop share one thread.
bool is_blocked(int signal_number) {
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, signal_number) == 1;
}

// Changes just this one signal and leaves the rest of the thread's mask alone.
void set_blocked(int signal_number, bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

TEST_F(LoopTest, SigtermToSelfArrivesAsACallbackOnTheLoop) {
    const auto loop_thread = std::this_thread::get_id();
    std::vector<int> received;
    auto watch = loop.add_signal_watch({SIGTERM, SIGINT}, [&](int signal_number) {
        EXPECT_EQ(std::this_thread::get_id(), loop_thread);
        received.push_back(signal_number);
        loop.stop();
    });
    ASSERT_TRUE(watch.ok()) << watch.error().context();
    EXPECT_TRUE(is_blocked(SIGTERM));
    EXPECT_TRUE(is_blocked(SIGINT));

    // SIGTERM is blocked now, so it stays pending instead of ending the process, and nothing runs
    // until the loop dispatches it.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(received.empty()) << "never from inside the signal's delivery";
    // The callback calls `stop`, so `run` returns Stopped after the first signal.
    EXPECT_EQ(loop.run(), RunResult::Stopped);
    EXPECT_THAT(received, ElementsAre(SIGTERM));

    // `run_pending` dispatches the one ready signal and returns that count, 1.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_THAT(received, ElementsAre(SIGTERM, SIGINT));
    watch->remove();
    EXPECT_FALSE(is_blocked(SIGTERM));
    EXPECT_FALSE(is_blocked(SIGINT));
}

TEST_F(LoopTest, SignalPendingAtRegistrationWaitsForTheLoop) {
    // Blocking first stops SIGUSR1's default action from firing before the watch exists.
    set_blocked(SIGUSR1, true);
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    std::vector<int> received;
    auto watch =
        loop.add_signal_watch({SIGUSR1}, [&](int signal_number) { received.push_back(signal_number); });
    ASSERT_TRUE(watch.ok());
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_THAT(received, ElementsAre(SIGUSR1));
    watch->remove();
    // `remove` restores the earlier blocked state rather than always unblocking.
    EXPECT_TRUE(is_blocked(SIGUSR1)) << "it was blocked before the watch";
    set_blocked(SIGUSR1, false);
}

// Crosses the starting mask with two ways of ending the watch. In all four cases the mask returns
// to its earlier value, and the watch reports itself unregistered even after its loop is gone.
TEST(SignalWatchMaskTest, EndingAWatchRestoresTheMask) {
    Watchdog watchdog;
    enum class End { Remove, DestroyLoop };
    const struct {
        bool blocked_before;
        End end;
    } cases[] = {
        {false, End::Remove}, {true, End::Remove}, {false, End::DestroyLoop}, {true, End::DestroyLoop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.blocked_before ? "blocked" : "unblocked") +
                     (c.end == End::Remove ? ", removed" : ", loop destroyed"));
        set_blocked(SIGUSR2, c.blocked_before);
        ManualClock clock;
        auto loop = std::make_unique<RunLoop>(clock);
        auto watch = loop->add_signal_watch({SIGUSR2}, [](int) {});
        ASSERT_TRUE(watch.ok());
        EXPECT_TRUE(is_blocked(SIGUSR2));
        if (c.end == End::Remove)
            watch->remove();
        else
            loop.reset();
        EXPECT_EQ(is_blocked(SIGUSR2), c.blocked_before);
        EXPECT_FALSE(watch->is_registered());
        // Unblocks so the next case starts from a known mask.
        set_blocked(SIGUSR2, false);
    }
}

// After `remove`, `run_pending` finds nothing, so the pending signal was dropped, not kept for
// later.
TEST_F(LoopTest, RemovedWatchDiscardsItsPendingSignals) {
    // Were the pending SIGTERM left behind, unblocking it would end this test process.
    int calls = 0;
    auto watch = loop.add_signal_watch({SIGTERM}, [&](int) { ++calls; });
    ASSERT_TRUE(watch.ok());
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    watch->remove();
    EXPECT_FALSE(is_blocked(SIGTERM));
    EXPECT_EQ(loop.run_pending(), 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(LoopTest, CallbackThatRemovesItsWatchGetsNoFurtherSignals) {
    std::vector<int> received;
    // Declared before the assignment so the lambda can capture it by reference and remove its own
    // watch.
    Result<SignalWatch> watch = SignalWatch();
    watch = loop.add_signal_watch({SIGUSR1, SIGUSR2}, [&](int signal_number) {
        received.push_back(signal_number);
        watch->remove();
    });
    ASSERT_TRUE(watch.ok());
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
    // Both signals are pending, but the first callback removes the watch, so only one is delivered
    // and the other is discarded.
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_FALSE(is_blocked(SIGUSR1));
    EXPECT_FALSE(is_blocked(SIGUSR2));
}

TEST_F(LoopTest, WatchThatCannotBeMadeIsRefusedAndChangesNothing) {
    // Makes the "already watched" case clash on SIGINT.
    auto quit = loop.add_signal_watch({SIGTERM, SIGINT}, [](int) {});
    ASSERT_TRUE(quit.ok());
    const struct {
        const char* name;
        std::vector<int> signals;
    } cases[] = {
        {"no signals", {}},
        {"SIGKILL", {SIGKILL}},
        {"SIGSTOP", {SIGSTOP}},
        {"a fault signal", {SIGSEGV}},
        {"zero", {0}},
        {"negative", {-1}},
        {"out of range", {1000}},
        {"one good, one refused", {SIGUSR1, SIGKILL}},
        {"already watched", {SIGUSR1, SIGINT}},
    };
    for (const auto& c : cases) {
        auto watch = loop.add_signal_watch(c.signals, [](int) { ADD_FAILURE() << "a refused watch ran"; });
        EXPECT_EQ(watch.code(), kParamErr) << c.name;
        // SIGUSR1 staying unblocked shows that a mixed request is undone as a whole.
        EXPECT_FALSE(is_blocked(SIGUSR1)) << c.name;
    }
    EXPECT_EQ(loop.add_signal_watch({SIGUSR1}, nullptr).code(), kParamErr);
    // A null callback is refused too. The count of 1 means only `quit` is registered.
    EXPECT_EQ(loop.source_count(), 1u);
}

} // namespace
} // namespace corvane::runloop
