#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace corvane::runloop {

using base::Error;
using base::kIoErr;
using base::kParamErr;
using base::Result;
using base::Status;

namespace internal {

struct TimerSource {
    uint64_t id = 0;
    TimePoint deadline;
    Duration interval; // zero for a one-shot timer
    TimerCallback callback;
    bool removed = false;
    bool running = false;
};

// The signalfd of a signal watch and what to undo in the thread's signal mask.
class SignalReader {
public:
    SignalReader(int fd, const sigset_t& watched, const sigset_t& blocked_by_us)
        : fd_(fd), watched_(watched), blocked_by_us_(blocked_by_us) {}
    ~SignalReader() { release(); }
    SignalReader(const SignalReader&) = delete;
    SignalReader& operator=(const SignalReader&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] bool watches(int signal_number) const { return sigismember(&watched_, signal_number) == 1; }

    // The next pending signal, or 0 when none is pending.
    int read_signal() {
        if (fd_ < 0)
            return 0;
        signalfd_siginfo info{};
        if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return 0;
        return static_cast<int>(info.ssi_signo);
    }

    // Signals still pending belong to a watch that is gone: they are discarded, not left to strike with
    // their default action once unblocked.
    void release() {
        if (fd_ < 0)
            return;
        while (read_signal() != 0) {
        }
        close(fd_);
        fd_ = -1;
        pthread_sigmask(SIG_UNBLOCK, &blocked_by_us_, nullptr);
    }

private:
    int fd_;
    sigset_t watched_;
    sigset_t blocked_by_us_;
};

struct FdSource {
    uint64_t id = 0;
    int fd = -1;
    FdEvents interest = FdEvents::None;
    FdCallback callback;
    // Set for a signal watch, whose fd is its signalfd.
    std::unique_ptr<SignalReader> signal_reader;
    SignalCallback signal_callback;
    bool removed = false;
    bool running = false;
};

struct LoopCore final : base::RegistrationOwner {
    explicit LoopCore(Clock& loop_clock) : clock(loop_clock) {}

    Clock& clock;
    WaitHost* wait_host = nullptr;
    uint64_t next_id = 1;
    // Advanced by every iteration; an iteration that sees it move while it dispatches knows a nested run
    // has already handled what it collected, and leaves the rest to the next iteration.
    uint64_t iteration_serial = 0;
    // Keyed by id, so walking a map visits sources in registration order.
    std::map<uint64_t, std::shared_ptr<TimerSource>> timers;
    std::map<uint64_t, std::shared_ptr<FdSource>> fd_sources;

    bool contains(uint64_t id) const override { return timers.count(id) != 0 || fd_sources.count(id) != 0; }

    void remove(uint64_t id) override {
        if (auto timer = timers.find(id); timer != timers.end()) {
            timer->second->removed = true;
            timers.erase(timer);
            return;
        }
        if (auto source = fd_sources.find(id); source != fd_sources.end()) {
            source->second->removed = true;
            if (source->second->signal_reader)
                source->second->signal_reader->release();
            fd_sources.erase(source);
        }
    }

    std::optional<TimePoint> next_deadline() const {
        std::optional<TimePoint> earliest;
        for (const auto& [id, timer] : timers) {
            if (!timer->running && (!earliest || timer->deadline < *earliest))
                earliest = timer->deadline;
        }
        return earliest;
    }

    bool can_wake() const {
        if (wait_host)
            return true;
        for (const auto& [id, timer] : timers) {
            if (!timer->running)
                return true;
        }
        for (const auto& [id, source] : fd_sources) {
            if (!source->running && source->interest != FdEvents::None)
                return true;
        }
        return false;
    }

    int iterate(WaitMode wait);
    int dispatch_fd(FdSource& source, FdEvents ready);
    int fire_due_timers(uint64_t serial);
};

namespace {

short poll_events_for(FdEvents interest) {
    short events = 0;
    if (has(interest, FdEvents::Readable))
        events |= POLLIN;
    if (has(interest, FdEvents::Writable))
        events |= POLLOUT;
    return events;
}

FdEvents fd_events_from(short revents) {
    FdEvents events = FdEvents::None;
    if (revents & POLLIN)
        events = events | FdEvents::Readable;
    if (revents & POLLOUT)
        events = events | FdEvents::Writable;
    if (revents & (POLLERR | POLLNVAL))
        events = events | FdEvents::Error;
    if (revents & POLLHUP)
        events = events | FdEvents::HangUp;
    return events;
}

timespec to_timespec(Duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds.count());
    value.tv_nsec = static_cast<long>((duration - seconds).count());
    return value;
}

// A timer that fired at `deadline` (not after `now`) next fires at the first deadline of its phase after
// now, whatever number of intervals has been missed.
TimePoint next_deadline_after(TimePoint deadline, Duration interval, TimePoint now) {
    const auto missed = (now - deadline) / interval;
    return deadline + (missed + 1) * interval;
}

bool valid_interest(FdEvents interest) {
    return (interest & (FdEvents::Error | FdEvents::HangUp)) == FdEvents::None &&
           static_cast<uint32_t>(interest) <= static_cast<uint32_t>(FdEvents::Readable | FdEvents::Writable);
}

bool watchable_signal(int signal_number) {
    switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return false;
    default:
        return true;
    }
}

} // namespace

int LoopCore::iterate(WaitMode wait) {
    const uint64_t serial = ++iteration_serial;

    std::vector<std::shared_ptr<FdSource>> polled_sources;
    std::vector<pollfd> polled;
    for (const auto& [id, source] : fd_sources) {
        if (source->running || source->interest == FdEvents::None)
            continue;
        polled_sources.push_back(source);
        polled.push_back(pollfd{source->fd, poll_events_for(source->interest), 0});
    }

    // No time-out means waiting for ever.
    std::optional<Duration> timeout = Duration::zero();
    if (wait == WaitMode::Wait && clock.kind() == ClockKind::Real) {
        timeout.reset();
        if (auto deadline = next_deadline())
            timeout = std::max(Duration::zero(), *deadline - clock.now());
    }
    if (polled.empty() && !timeout && !wait_host)
        return 0;

    int ready_count = 0;
    if (wait_host) {
        ready_count = wait_host->wait(polled.data(), polled.size(), timeout);
        // The host's own events may have run a nested run, which dispatched what this one collected.
        if (ready_count < 0 || iteration_serial != serial)
            return 0;
    } else if (!polled.empty() || *timeout > Duration::zero()) {
        const timespec poll_timeout = to_timespec(timeout.value_or(Duration::zero()));
        ready_count = ppoll(polled.data(), polled.size(), timeout ? &poll_timeout : nullptr, nullptr);
        // An interrupted or failed poll reports nothing; the fds are level-triggered, so nothing is lost
        // and the next iteration polls again.
        if (ready_count < 0)
            ready_count = 0;
    }

    int ran = 0;
    for (std::size_t index = 0; ready_count > 0 && index < polled.size(); ++index) {
        if (polled[index].revents == 0)
            continue;
        FdSource& source = *polled_sources[index];
        if (source.removed || source.running)
            continue;
        const FdEvents ready =
            fd_events_from(polled[index].revents) & (source.interest | FdEvents::Error | FdEvents::HangUp);
        if (ready == FdEvents::None)
            continue;
        ran += dispatch_fd(source, ready);
        if (iteration_serial != serial)
            return ran;
    }
    return ran + fire_due_timers(serial);
}

int LoopCore::dispatch_fd(FdSource& source, FdEvents ready) {
    source.running = true;
    int ran = 0;
    if (source.signal_reader) {
        while (!source.removed) {
            const int signal_number = source.signal_reader->read_signal();
            if (signal_number == 0)
                break;
            source.signal_callback(signal_number);
            ++ran;
        }
    } else {
        source.callback(ready);
        ran = 1;
    }
    source.running = false;
    return ran;
}

int LoopCore::fire_due_timers(uint64_t serial) {
    const TimePoint now = clock.now();
    std::vector<std::shared_ptr<TimerSource>> due;
    for (const auto& [id, timer] : timers) {
        if (!timer->running && timer->deadline <= now)
            due.push_back(timer);
    }
    // The map gave registration order; a stable sort keeps it among equal deadlines.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& left, const auto& right) { return left->deadline < right->deadline; });

    int ran = 0;
    for (const auto& timer : due) {
        if (timer->removed)
            continue;
        // Rescheduled (or, for a one-shot, removed) before the callback, so that the callback may
        // invalidate or re-add it.
        if (timer->interval > Duration::zero()) {
            timer->deadline = next_deadline_after(timer->deadline, timer->interval, now);
        } else {
            timer->removed = true;
            timers.erase(timer->id);
        }
        timer->running = true;
        timer->callback();
        timer->running = false;
        ++ran;
        if (iteration_serial != serial)
            break;
    }
    return ran;
}

} // namespace internal

// Registration handles.

std::shared_ptr<internal::LoopCore> Registration::loop_core() const {
    return std::static_pointer_cast<internal::LoopCore>(owner());
}

std::optional<TimePoint> Timer::next_fire() const {
    auto core = loop_core();
    if (!core)
        return std::nullopt;
    auto timer = core->timers.find(id());
    if (timer == core->timers.end())
        return std::nullopt;
    return timer->second->deadline;
}

Status FdWatch::set_interest(FdEvents interest) {
    if (!internal::valid_interest(interest))
        return Error(kParamErr, "fd interest may only be readable and writable");
    auto core = loop_core();
    if (!core || !core->fd_sources.count(id()))
        return Error(kParamErr, "the fd watch is no longer registered");
    core->fd_sources.at(id())->interest = interest;
    return {};
}

// The loop.

struct RunLoop::RunLevel {
    bool stopped = false;
};

RunLoop::RunLoop(Clock& clock) : core_(std::make_shared<internal::LoopCore>(clock)) {}

RunLoop::~RunLoop() = default;

Clock& RunLoop::clock() const {
    return core_->clock;
}

Result<Timer> RunLoop::add_timer(Duration first_fire, Duration interval, TimerCallback callback) {
    if (interval <= Duration::zero())
        return Error(kParamErr, "a repeating timer needs a positive interval");
    if (first_fire < Duration::zero())
        return Error(kParamErr, "a timer cannot first fire in the past");
    if (!callback)
        return Error(kParamErr, "a timer needs a callback");
    auto timer = std::make_shared<internal::TimerSource>();
    timer->id = core_->next_id++;
    timer->deadline = core_->clock.now() + first_fire;
    timer->interval = interval;
    timer->callback = std::move(callback);
    core_->timers.emplace(timer->id, timer);
    return Timer(core_, timer->id);
}

Result<Timer> RunLoop::add_one_shot(Duration delay, TimerCallback callback) {
    if (delay < Duration::zero())
        return Error(kParamErr, "a timer cannot fire in the past");
    if (!callback)
        return Error(kParamErr, "a timer needs a callback");
    auto timer = std::make_shared<internal::TimerSource>();
    timer->id = core_->next_id++;
    timer->deadline = core_->clock.now() + delay;
    timer->interval = Duration::zero();
    timer->callback = std::move(callback);
    core_->timers.emplace(timer->id, timer);
    return Timer(core_, timer->id);
}

Result<FdWatch> RunLoop::add_fd(int fd, FdEvents interest, FdCallback callback) {
    if (fd < 0 || fcntl(fd, F_GETFD) == -1)
        return Error(kParamErr, "not an open fd: " + std::to_string(fd));
    if (!internal::valid_interest(interest))
        return Error(kParamErr, "fd interest may only be readable and writable");
    if (!callback)
        return Error(kParamErr, "an fd watch needs a callback");
    auto source = std::make_shared<internal::FdSource>();
    source->id = core_->next_id++;
    source->fd = fd;
    source->interest = interest;
    source->callback = std::move(callback);
    core_->fd_sources.emplace(source->id, source);
    return FdWatch(core_, source->id);
}

Result<SignalWatch> RunLoop::add_signal_watch(const std::vector<int>& signal_numbers,
                                              SignalCallback callback) {
    if (signal_numbers.empty())
        return Error(kParamErr, "a signal watch needs at least one signal");
    if (!callback)
        return Error(kParamErr, "a signal watch needs a callback");
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal_number : signal_numbers) {
        const std::string name = "signal " + std::to_string(signal_number);
        if (!internal::watchable_signal(signal_number) || sigaddset(&watched, signal_number) != 0)
            return Error(kParamErr, name + " cannot be watched");
        for (const auto& [id, source] : core_->fd_sources) {
            if (source->signal_reader && source->signal_reader->watches(signal_number))
                return Error(kParamErr, name + " is already watched");
        }
    }

    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &watched, &previous) != 0)
        return Error(kParamErr, "the signals cannot be blocked");
    sigset_t blocked_by_us;
    sigemptyset(&blocked_by_us);
    for (int signal_number : signal_numbers) {
        if (sigismember(&previous, signal_number) == 0)
            sigaddset(&blocked_by_us, signal_number);
    }
    const int fd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        pthread_sigmask(SIG_UNBLOCK, &blocked_by_us, nullptr);
        return Error(kIoErr, std::string("signalfd: ") + std::strerror(error));
    }

    auto source = std::make_shared<internal::FdSource>();
    source->id = core_->next_id++;
    source->fd = fd;
    source->interest = FdEvents::Readable;
    source->signal_reader = std::make_unique<internal::SignalReader>(fd, watched, blocked_by_us);
    source->signal_callback = std::move(callback);
    core_->fd_sources.emplace(source->id, source);
    return SignalWatch(core_, source->id);
}

RunResult RunLoop::run() {
    return run_level(nullptr);
}

RunResult RunLoop::run_until(const std::function<bool()>& done) {
    return run_level(&done);
}

RunResult RunLoop::run_level(const std::function<bool()>* done) {
    if (stop_pending_) {
        stop_pending_ = false;
        return RunResult::Stopped;
    }
    RunLevel level;
    levels_.push_back(&level);
    struct PopLevel {
        std::vector<RunLevel*>& levels;
        ~PopLevel() { levels.pop_back(); }
    } pop_level{levels_};

    bool idle = false;
    for (;;) {
        if (done && *done && (*done)())
            return RunResult::ConditionMet;
        if (level.stopped)
            return RunResult::Stopped;
        if (idle)
            return RunResult::Idle;
        if (!core_->can_wake())
            return RunResult::Finished;
        const int ran = core_->iterate(WaitMode::Wait);
        idle = ran == 0 && core_->clock.kind() == ClockKind::Manual;
    }
}

void RunLoop::stop() {
    if (levels_.empty())
        stop_pending_ = true;
    else
        levels_.back()->stopped = true;
}

int RunLoop::run_depth() const {
    return static_cast<int>(levels_.size());
}

int RunLoop::run_once(WaitMode wait) {
    return core_->iterate(wait);
}

int RunLoop::run_pending() {
    int total = 0;
    for (;;) {
        const int ran = core_->iterate(WaitMode::NoWait);
        if (ran == 0)
            return total;
        total += ran;
    }
}

void RunLoop::set_wait_host(WaitHost* host) {
    core_->wait_host = host;
}

WaitHost* RunLoop::wait_host() const {
    return core_->wait_host;
}

std::size_t RunLoop::source_count() const {
    return core_->timers.size() + core_->fd_sources.size();
}

std::optional<TimePoint> RunLoop::next_deadline() const {
    return core_->next_deadline();
}

int advance_and_run(RunLoop& loop, ManualClock& clock, Duration duration) {
    const TimePoint target = clock.now() + duration;
    int total = loop.run_pending();
    for (;;) {
        const auto deadline = loop.next_deadline();
        if (!deadline || *deadline > target)
            break;
        if (*deadline > clock.now())
            clock.set(*deadline);
        total += loop.run_pending();
    }
    if (clock.now() < target)
        clock.set(target);
    return total + loop.run_pending();
}

} // namespace corvane::runloop
