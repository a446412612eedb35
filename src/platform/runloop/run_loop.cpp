#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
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
    // Taken out of the kernel's interest set while a nested run goes on during its callback.
    bool excluded = false;
};

// One watched fd as the kernel's interest set holds it. Several watches may share an fd (one for
// reading, one for writing); the set holds the union of what they wait for.
struct FdEntry {
    uint32_t generation = 0; // told apart from an earlier entry for the same fd number
    uint32_t registered = 0; // the epoll events the kernel holds for the fd (0: not in the set)
    bool dirty = false;
    bool active = false; // counted in LoopCore::active_entries
    // The kernel refused the fd (a regular file, or one already closed): it is polled each iteration,
    // which reports a closed fd as an error, as a poll-based loop would.
    bool polled = false;
    std::vector<std::shared_ptr<FdSource>> watches;

    [[nodiscard]] uint32_t wanted() const;
};

struct LoopCore final : base::RegistrationOwner {
    explicit LoopCore(Clock& loop_clock) : clock(loop_clock), epoll_fd(epoll_create1(EPOLL_CLOEXEC)) {}
    ~LoopCore() override {
        if (epoll_fd >= 0)
            close(epoll_fd);
    }
    LoopCore(const LoopCore&) = delete;
    LoopCore& operator=(const LoopCore&) = delete;

    Clock& clock;
    WaitHost* wait_host = nullptr;
    uint64_t next_id = 1;
    // Advanced by every iteration; an iteration that sees it move while it dispatches knows a nested run
    // has already handled what it collected, and leaves the rest to the next iteration.
    uint64_t iteration_serial = 0;
    TimePoint next_closed_fd_scan{};
    // Keyed by id, so walking a map visits sources in registration order.
    std::map<uint64_t, std::shared_ptr<TimerSource>> timers;
    std::map<uint64_t, std::shared_ptr<FdSource>> fd_sources;

    // The kernel's interest set: each turn costs what is ready, not what is watched. Changes to what a
    // watch waits for are gathered and handed to the kernel at the start of the next iteration.
    int epoll_fd;
    std::unordered_map<int, FdEntry> fd_entries;
    std::vector<int> dirty_fds;
    std::vector<int> polled_fds;
    uint32_t next_generation = 1;
    std::size_t active_entries = 0; // entries with something to wait for
    // The fd sources whose callbacks are running, innermost last.
    std::vector<FdSource*> running_fd_sources;
    // Lists of ready sources kept for the next iteration (one per nesting level), so a turn allocates
    // nothing.
    std::vector<std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>>> spare_ready_lists;

    bool contains(uint64_t id) const override { return timers.count(id) != 0 || fd_sources.count(id) != 0; }

    void remove(uint64_t id) override {
        if (auto timer = timers.find(id); timer != timers.end()) {
            timer->second->removed = true;
            timers.erase(timer);
            return;
        }
        if (auto source = fd_sources.find(id); source != fd_sources.end()) {
            source->second->removed = true;
            forget_watch(*source->second);
            if (source->second->signal_reader)
                source->second->signal_reader->release();
            fd_sources.erase(source);
        }
    }

    void add_watch(const std::shared_ptr<FdSource>& source) {
        auto [entry, made] = fd_entries.try_emplace(source->fd);
        if (made)
            entry->second.generation = next_generation++;
        entry->second.watches.push_back(source);
        mark_dirty(source->fd);
    }

    // Leaves the kernel's set at once when the last watch of an fd goes, before the caller may close it.
    void forget_watch(const FdSource& source) {
        auto entry = fd_entries.find(source.fd);
        if (entry == fd_entries.end())
            return;
        auto& watches = entry->second.watches;
        watches.erase(std::remove_if(watches.begin(), watches.end(),
                                     [&](const auto& watch) { return watch.get() == &source; }),
                      watches.end());
        if (!watches.empty()) {
            mark_dirty(source.fd);
            return;
        }
        if (entry->second.registered != 0) {
            epoll_event ignored{};
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, source.fd, &ignored);
        }
        if (entry->second.active)
            --active_entries;
        if (entry->second.polled)
            polled_fds.erase(std::remove(polled_fds.begin(), polled_fds.end(), source.fd), polled_fds.end());
        fd_entries.erase(entry);
    }

    void mark_dirty(int fd) {
        auto entry = fd_entries.find(fd);
        if (entry == fd_entries.end() || entry->second.dirty)
            return;
        entry->second.dirty = true;
        dirty_fds.push_back(fd);
    }

    void sync_entry(int fd, FdEntry& entry);
    void sync_dirty() {
        // A nested run leaves out the sources whose callbacks are running.
        for (FdSource* source : running_fd_sources) {
            if (!source->excluded) {
                source->excluded = true;
                mark_dirty(source->fd);
            }
        }
        for (int fd : dirty_fds) {
            auto entry = fd_entries.find(fd);
            if (entry != fd_entries.end()) {
                entry->second.dirty = false;
                sync_entry(fd, entry->second);
            }
        }
        dirty_fds.clear();
    }
    void move_to_polled(int fd, FdEntry& entry);
    bool find_closed_fds();

    std::optional<TimePoint> next_deadline() const {
        std::optional<TimePoint> earliest;
        for (const auto& [id, timer] : timers) {
            if (!timer->running && (!earliest || timer->deadline < *earliest))
                earliest = timer->deadline;
        }
        return earliest;
    }

    // Whether a wait that reported nothing should look for fds closed while watched (a system call per
    // watched fd): always when it ended for nothing, but when it ended for a due timer only once a
    // second, so that a program's idle timer ticks do not pay it on every tick.
    bool closed_fd_scan_due() {
        const TimePoint now = clock.now();
        const auto deadline = next_deadline();
        if (!deadline || *deadline > now)
            return true;
        if (now < next_closed_fd_scan)
            return false;
        next_closed_fd_scan = now + std::chrono::seconds(1);
        return true;
    }

    bool can_wake() {
        if (wait_host)
            return true;
        sync_dirty();
        if (active_entries > 0)
            return true;
        // On a stepped clock a timer not yet due waits for an fd event that moves the time.
        for (const auto& [id, timer] : timers) {
            if (!timer->running && (clock.kind() != ClockKind::Stepped || timer->deadline <= clock.now()))
                return true;
        }
        return false;
    }

    int iterate(WaitMode wait);
    int iterate_with_host(uint64_t serial, std::optional<Duration> timeout);
    int iterate_with_epoll(uint64_t serial, std::optional<Duration> timeout);
    void collect_ready(const FdEntry& entry, uint32_t events,
                       std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>>& ready);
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

short poll_events_from_epoll(uint32_t events) {
    short polled = 0;
    if (events & EPOLLIN)
        polled |= POLLIN;
    if (events & EPOLLOUT)
        polled |= POLLOUT;
    return polled;
}

uint32_t epoll_events_from_poll(short revents) {
    uint32_t events = 0;
    if (revents & POLLIN)
        events |= EPOLLIN;
    if (revents & POLLOUT)
        events |= EPOLLOUT;
    if (revents & (POLLERR | POLLNVAL))
        events |= EPOLLERR;
    if (revents & POLLHUP)
        events |= EPOLLHUP;
    return events;
}

FdEvents fd_events_from_epoll(uint32_t events) {
    FdEvents found = FdEvents::None;
    if (events & EPOLLIN)
        found = found | FdEvents::Readable;
    if (events & EPOLLOUT)
        found = found | FdEvents::Writable;
    if (events & EPOLLERR)
        found = found | FdEvents::Error;
    if (events & EPOLLHUP)
        found = found | FdEvents::HangUp;
    return found;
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

// Waits with the time-out to the nanosecond where the kernel allows it, else rounded up to the millisecond
// (so a timer is never woken for early).
int wait_for_events(int epoll_fd, epoll_event* events, int capacity, std::optional<Duration> timeout) {
    if (!timeout)
        return epoll_wait(epoll_fd, events, capacity, -1);
    static bool precise = true;
    if (precise) {
        const timespec limit = to_timespec(*timeout);
        const int count = epoll_pwait2(epoll_fd, events, capacity, &limit, nullptr);
        if (count >= 0 || errno != ENOSYS)
            return count;
        precise = false;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    return epoll_wait(epoll_fd, events, capacity,
                      static_cast<int>(std::min<int64_t>(milliseconds, std::numeric_limits<int>::max())));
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

uint32_t FdEntry::wanted() const {
    uint32_t events = 0;
    for (const auto& watch : watches) {
        if (watch->removed || watch->running)
            continue;
        if (has(watch->interest, FdEvents::Readable))
            events |= EPOLLIN;
        if (has(watch->interest, FdEvents::Writable))
            events |= EPOLLOUT;
    }
    return events;
}

void LoopCore::sync_entry(int fd, FdEntry& entry) {
    const uint32_t wanted = entry.wanted();
    if (!entry.polled && wanted != entry.registered) {
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = (static_cast<uint64_t>(entry.generation) << 32) | static_cast<uint32_t>(fd);
        int done = 0;
        if (wanted == 0) {
            // Even with no events asked for, the kernel reports errors and hang-ups: a paused fd leaves the
            // set. Whatever the answer, it is no longer there.
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, &event);
        } else if (entry.registered == 0) {
            done = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
            if (done != 0 && errno == EEXIST)
                done = epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event);
        } else {
            done = epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event);
            // Closed and opened again under the same number: the kernel dropped the old one.
            if (done != 0 && errno == ENOENT)
                done = epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
        }
        entry.registered = done == 0 ? wanted : 0;
        if (done != 0)
            move_to_polled(fd, entry);
    }
    const bool active = wanted != 0;
    if (active != entry.active) {
        entry.active = active;
        if (active)
            ++active_entries;
        else
            --active_entries;
    }
}

void LoopCore::move_to_polled(int fd, FdEntry& entry) {
    entry.registered = 0;
    if (!entry.polled) {
        entry.polled = true;
        polled_fds.push_back(fd);
    }
}

// The kernel drops a closed fd from its set without a word; a poll-based loop would report it as an
// error. Only looked for when a turn found nothing ready, so a busy loop never pays for it.
bool LoopCore::find_closed_fds() {
    bool found = false;
    for (auto& [fd, entry] : fd_entries) {
        if (entry.registered != 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            move_to_polled(fd, entry);
            found = true;
        }
    }
    return found;
}

int LoopCore::iterate(WaitMode wait) {
    const uint64_t serial = ++iteration_serial;

    // No time-out means waiting for ever.
    std::optional<Duration> timeout = Duration::zero();
    if (wait == WaitMode::Wait && blocks_on_fds(clock.kind())) {
        timeout.reset();
        if (auto deadline = next_deadline()) {
            const Duration left = std::max(Duration::zero(), *deadline - clock.now());
            // A stepped clock does not move while the loop waits: only a timer already due ends the wait.
            if (sleeps_for_timers(clock.kind()) || left == Duration::zero())
                timeout = left;
        }
    }
    return wait_host ? iterate_with_host(serial, timeout) : iterate_with_epoll(serial, timeout);
}

int LoopCore::iterate_with_host(uint64_t serial, std::optional<Duration> timeout) {
    std::vector<std::shared_ptr<FdSource>> polled_sources;
    std::vector<pollfd> polled;
    for (const auto& [id, source] : fd_sources) {
        if (source->running || source->interest == FdEvents::None)
            continue;
        polled_sources.push_back(source);
        polled.push_back(pollfd{source->fd, poll_events_for(source->interest), 0});
    }

    const int ready_count = wait_host->wait(polled.data(), polled.size(), timeout);
    // The host's own events may have run a nested run, which dispatched what this one collected.
    if (ready_count < 0 || iteration_serial != serial)
        return 0;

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

void LoopCore::collect_ready(const FdEntry& entry, uint32_t events,
                             std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>>& ready) {
    const FdEvents found = fd_events_from_epoll(events);
    for (const auto& watch : entry.watches) {
        if (!watch->removed && !watch->running && watch->interest != FdEvents::None)
            ready.emplace_back(watch, found);
    }
}

int LoopCore::iterate_with_epoll(uint64_t serial, std::optional<Duration> timeout) {
    sync_dirty();
    if (active_entries == 0 && !timeout)
        return 0;

    std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>> ready;
    if (!spare_ready_lists.empty()) {
        ready = std::move(spare_ready_lists.back());
        spare_ready_lists.pop_back();
    }
    struct GiveBack {
        std::vector<std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>>>& spares;
        std::vector<std::pair<std::shared_ptr<FdSource>, FdEvents>>& list;
        ~GiveBack() {
            list.clear();
            spares.push_back(std::move(list));
        }
    } give_back{spare_ready_lists, ready};

    // The fds the kernel refused, polled without waiting.
    auto poll_refused = [&] {
        if (polled_fds.empty())
            return;
        std::vector<pollfd> polled;
        for (int fd : polled_fds) {
            const short events = poll_events_from_epoll(fd_entries.at(fd).wanted());
            if (events != 0)
                polled.push_back(pollfd{fd, events, 0});
        }
        if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0)
            return;
        for (const pollfd& one : polled) {
            if (one.revents != 0)
                collect_ready(fd_entries.at(one.fd), epoll_events_from_poll(one.revents), ready);
        }
    };
    poll_refused();
    if (!ready.empty())
        timeout = Duration::zero();

    int count = 0;
    std::array<epoll_event, 64> events;
    if (active_entries > 0 || *timeout > Duration::zero()) {
        count = wait_for_events(epoll_fd, events.data(), static_cast<int>(events.size()), timeout);
        // An interrupted or failed wait reports nothing; the fds are level-triggered, so nothing is lost
        // and the next iteration waits again.
        if (count < 0)
            count = 0;
    }
    for (int index = 0; index < count; ++index) {
        const int fd = static_cast<int>(static_cast<uint32_t>(events[index].data.u64));
        const auto generation = static_cast<uint32_t>(events[index].data.u64 >> 32);
        auto entry = fd_entries.find(fd);
        if (entry != fd_entries.end() && entry->second.generation == generation)
            collect_ready(entry->second, events[index].events, ready);
    }
    if (ready.empty() && count == 0 && active_entries > 0 && closed_fd_scan_due() && find_closed_fds())
        poll_refused();

    // Registration order, as a scan of every source would have found them.
    if (ready.size() > 1)
        std::sort(ready.begin(), ready.end(),
                  [](const auto& left, const auto& right) { return left.first->id < right.first->id; });
    int ran = 0;
    for (const auto& [source, found] : ready) {
        if (source->removed || source->running)
            continue;
        const FdEvents wanted = found & (source->interest | FdEvents::Error | FdEvents::HangUp);
        if (wanted == FdEvents::None)
            continue;
        ran += dispatch_fd(*source, wanted);
        if (iteration_serial != serial)
            return ran;
    }
    return ran + fire_due_timers(serial);
}

int LoopCore::dispatch_fd(FdSource& source, FdEvents ready) {
    source.running = true;
    running_fd_sources.push_back(&source);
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
    running_fd_sources.pop_back();
    source.running = false;
    // A nested run took it out of the kernel's set: it goes back in at the next iteration.
    if (source.excluded) {
        source.excluded = false;
        if (!source.removed)
            mark_dirty(source.fd);
    }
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
    auto& source = core->fd_sources.at(id());
    source->interest = interest;
    core->mark_dirty(source->fd);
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
    core_->add_watch(source);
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
    core_->add_watch(source);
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
        idle = ran == 0 && !blocks_on_fds(core_->clock.kind());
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
