// The run loop every program runs on: one thread, waiting on an epoll set, with fd sources, timers and
// quit signals.
//
// Contract
//  1. Callbacks run only from the loop: from `run`, `run_until`, `run_once` or `run_pending` (or
//     `advance_and_run`), on the loop's thread. A registration call never runs a callback, even when the
//     timer is already due, the fd already ready or the signal already pending.
//  2. A callback never runs after its registration was removed (handle removed, invalidated, moved over
//     or destroyed), even when the removal happens inside another callback of the same iteration whose
//     events were already collected.
//  3. A callback never runs when its registration failed: the add call returns an error code and keeps
//     nothing.
//  4. Timers due together fire in order of deadline, then of registration. Within one iteration ready
//     fds are dispatched first (in registration order), then due timers. A timer added inside a timer
//     callback fires in a later iteration at the earliest, so a zero-delay timer that re-adds itself does
//     not starve the rest of the loop.
//  5. A registration's callback is not re-entered: while it runs (for example inside a modal wait that
//     nests a run), that registration is left out of the nested iterations. A repeating timer whose
//     callback outlasts its interval fires once more afterwards, not once per missed interval.
//
// Ownership. Every add call returns a move-only handle that owns the registration: destroying the handle,
// assigning over it or calling `remove` (for a timer also `invalidate`) ends the registration, at once
// and for good. A handle may be removed from inside any callback, its own included. A handle may outlive
// its loop (it is then inert). The loop does not own the fds it watches: remove the watch before closing
// the fd. The loop must outlive its callbacks' runs: never destroy it from inside a callback.
//
// Time. Timer deadlines are read from the loop's Clock. A repeating timer's deadlines keep their phase:
// first fire 1.0 s and interval 0.2 s fire at 1.0, 1.2, 1.4 s. When time has jumped past several
// deadlines (a slow callback, a manual clock moved far), the timer fires once, and its next deadline is
// the first one of its phase after now: no burst of catch-up ticks.
//
// Waiting (ClockKind in clock.h). On a real clock the loop sleeps until the next deadline or fd
// activity. On a stepped clock it blocks on its fds only, never until a deadline: time moves between fd
// events (stepped_clock.h). On a manual clock it never waits: it polls with a zero time-out, and
// `run`/`run_until` return `Idle` as soon as an iteration finds nothing to do (the test then moves the
// clock or feeds an fd). `run`/`run_until` return `Finished` when nothing registered could ever wake the
// loop, rather than block for ever.
//
// Nested runs. `run` and `run_until` may be called from inside a callback (a modal wait). `stop` ends the
// innermost run in progress only; the outer run carries on when the inner one returns. A `stop` while no
// run is in progress is kept, and the next `run`/`run_until` returns `Stopped` at once.
//
// Signals. `add_signal_watch` blocks the signals in the calling thread and reads them from a signalfd,
// so a signal is delivered as an ordinary callback, never inside a signal handler. Removing the watch
// discards any of its signals still pending and unblocks the ones that were not blocked before. Threads
// inherit the mask: add signal watches before starting secondary threads.
//
// Waiting through a host. A program whose windows belong to a toolkit hands the loop a WaitHost: every
// wait then goes through the host instead of epoll, so the toolkit's own events (input, painting) are
// served inside the same wait, in the same thread, and the loop never finishes for want of sources while
// the host can still wake it (a person can still click). Toolkit events run from within `run_once`.
//
// Errors: kParamErr for bad arguments (negative delay, non-positive interval, empty callback, bad fd,
// interest other than readable/writable, a signal that cannot be watched or is already watched by this
// loop); kIoErr when the kernel refuses a signalfd. Not thread-safe: use a loop only from its thread.
#pragma once

#include "platform/base/registration_handle.h"
#include "platform/base/result.h"
#include "platform/runloop/clock.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::runloop {

namespace internal {
struct LoopCore;
}

// What an fd source waits for and what it is told. Error and HangUp are reported whether asked for or
// not; fds are level-triggered, so a condition left unhandled is reported again on the next iteration.
enum class FdEvents : uint32_t {
    None = 0,
    Readable = 1u << 0,
    Writable = 1u << 1,
    Error = 1u << 2,  // also an fd closed while still watched
    HangUp = 1u << 3, // the peer closed; read what remains to reach end of file
};

constexpr FdEvents operator|(FdEvents left, FdEvents right) {
    return static_cast<FdEvents>(static_cast<uint32_t>(left) | static_cast<uint32_t>(right));
}
constexpr FdEvents operator&(FdEvents left, FdEvents right) {
    return static_cast<FdEvents>(static_cast<uint32_t>(left) & static_cast<uint32_t>(right));
}
// Whether `events` holds any of the bits of `wanted`.
constexpr bool has(FdEvents events, FdEvents wanted) {
    return (events & wanted) != FdEvents::None;
}

using TimerCallback = std::function<void()>;
using FdCallback = std::function<void(FdEvents ready)>;
using SignalCallback = std::function<void(int signal_number)>;

enum class WaitMode { NoWait, Wait };

// What the loop waits through when a toolkit shares its thread (see "Waiting through a host").
class WaitHost {
public:
    virtual ~WaitHost() = default;
    // Waits as ppoll does on `fds` (filling their revents) for at most `timeout` (none: no limit), serving
    // the host's own events meanwhile; returns how many fds are ready. It may return early, with none
    // ready, after serving its own events. A zero time-out serves what is pending without waiting.
    virtual int wait(pollfd* fds, std::size_t count, std::optional<Duration> timeout) = 0;
};

enum class RunResult {
    Stopped,      // `stop` was called for this run
    ConditionMet, // the `run_until` condition became true
    Finished,     // nothing registered could wake the loop
    Idle,         // manual clock only: nothing was due and no fd was ready
};

// The owner of one registration (see "Ownership" above). Empty when default-constructed or moved from.
class Registration : public base::RegistrationHandle {
public:
    Registration() = default;
    // remove() ends the registration (its callback never runs again); is_registered() is false once
    // removed, once a one-shot timer has fired, and when the loop is gone.

protected:
    Registration(std::weak_ptr<base::RegistrationOwner> loop, uint64_t id)
        : RegistrationHandle(std::move(loop), id) {}
    // The loop's core, or null once the loop is gone.
    [[nodiscard]] std::shared_ptr<internal::LoopCore> loop_core() const;
};

class Timer : public Registration {
public:
    Timer() = default;
    // The same as `remove`, under the name the programs use for timers.
    void invalidate() { remove(); }
    // When the timer fires next, or nothing once it will not fire again.
    [[nodiscard]] std::optional<TimePoint> next_fire() const;

private:
    friend class RunLoop;
    Timer(std::weak_ptr<base::RegistrationOwner> loop, uint64_t id) : Registration(std::move(loop), id) {}
};

class FdWatch : public Registration {
public:
    FdWatch() = default;
    // Changes what the watch waits for (FdEvents::None pauses it). kParamErr for other bits or when the
    // watch is no longer registered.
    base::Status set_interest(FdEvents interest);

private:
    friend class RunLoop;
    FdWatch(std::weak_ptr<base::RegistrationOwner> loop, uint64_t id) : Registration(std::move(loop), id) {}
};

class SignalWatch : public Registration {
public:
    SignalWatch() = default;

private:
    friend class RunLoop;
    SignalWatch(std::weak_ptr<base::RegistrationOwner> loop, uint64_t id)
        : Registration(std::move(loop), id) {}
};

class RunLoop {
public:
    explicit RunLoop(Clock& clock);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    [[nodiscard]] Clock& clock() const;

    // A repeating timer: first fires `first_fire` after now, then every `interval` (which must be
    // positive).
    base::Result<Timer> add_timer(Duration first_fire, Duration interval, TimerCallback callback);
    // A timer that fires once, `delay` after now (zero: on the next iteration).
    base::Result<Timer> add_one_shot(Duration delay, TimerCallback callback);

    // Watches an open fd for `interest` (Readable, Writable, both, or None to start paused).
    base::Result<FdWatch> add_fd(int fd, FdEvents interest, FdCallback callback);

    // Delivers the given signals (SIGTERM and SIGINT for a program's quit path) as callbacks. Refuses
    // SIGKILL, SIGSTOP and the signals of faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS).
    base::Result<SignalWatch> add_signal_watch(const std::vector<int>& signal_numbers,
                                               SignalCallback callback);

    // Runs until `stop` (or Finished / Idle, see above).
    RunResult run();
    // Runs until `done()` is true (checked before every iteration), or as `run`.
    RunResult run_until(const std::function<bool()>& done);
    // Ends the innermost run in progress (see "Nested runs").
    void stop();
    // How many runs are in progress (nested runs count each).
    [[nodiscard]] int run_depth() const;

    // One iteration: with Wait it sleeps (real clock only) until a deadline or fd activity, but returns
    // at once when nothing could wake the loop. Returns the number of callbacks run.
    int run_once(WaitMode wait);
    // Iterates without waiting until an iteration finds nothing to do. Returns the number of callbacks
    // run. Does not end early on `stop`, which belongs to the enclosing run.
    int run_pending();

    // Waits through `host` from now on (null: epoll again). The host must outlive its use.
    void set_wait_host(WaitHost* host);
    [[nodiscard]] WaitHost* wait_host() const;

    // Registrations held (timers, fd watches, signal watches).
    [[nodiscard]] std::size_t source_count() const;
    // The earliest deadline of a timer that can fire now (timers whose callback is running are left out).
    [[nodiscard]] std::optional<TimePoint> next_deadline() const;

private:
    struct RunLevel;
    RunResult run_level(const std::function<bool()>* done);

    std::shared_ptr<internal::LoopCore> core_;
    std::vector<RunLevel*> levels_;
    bool stop_pending_ = false;
};

// For tests and simulations on a ManualClock: moves the clock forward by `duration`, stopping at every
// timer deadline on the way (including deadlines that callbacks create) and running what is due there,
// so each timer fires at its own times. Returns the number of callbacks run.
int advance_and_run(RunLoop& loop, ManualClock& clock, Duration duration);

} // namespace corvane::runloop
