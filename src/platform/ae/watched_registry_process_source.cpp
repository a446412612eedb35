/*
 * Keeps an in-memory copy of the process registry and brings it up to date at the start of each
 * query through refresh. read_events drains the inotify queue into a set of changed record numbers
 * and a front flag. Then either reload_all rescans the whole folder or reload rereads only the
 * changed records, and drop_ended polls the kept pidfds to remove processes that have ended.
 * Entries are keyed by the low half of the serial number, so the map iterates in ascending serial
 * order. The reload_all_ and front_changed_ flags start true, so the first query reads everything.
 */
#include "platform/ae/watched_registry_process_source.h"

#include "platform/ae/internal/registry_files.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace corvane::ae {

using base::Error;
using base::Result;
using base::Status;

namespace {

constexpr std::string_view kFrontFile = "front";
// Close-after-write, moves in and out, and deletes cover a record that is rewritten, renamed into
// place or removed; the two self events let read_events notice the folder itself going.
constexpr uint32_t kWatchedChanges =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// Calls pidfd_open through syscall directly; on failure it gives -1 with errno set, which reload
// checks for ESRCH.
int open_pidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

WatchedRegistryProcessSource::WatchedRegistryProcessSource(Registry registry)
    : registry_(std::move(registry)) {
    // The watch is kept only when both the inotify descriptor and the folder watch succeed;
    // IN_ONLYDIR makes the watch fail if the path is not a folder, and inotify_ then stays
    // invalid.
    base::UniqueFd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.valid() &&
        inotify_add_watch(inotify.get(), registry_.folder().c_str(), kWatchedChanges | IN_ONLYDIR) >= 0)
        inotify_ = std::move(inotify);
}

Result<std::vector<ProcessInfo>> WatchedRegistryProcessSource::processes() {
    CORVANE_TRY(refresh());
    std::vector<ProcessInfo> list;
    list.reserve(entries_.size());
    for (const auto& [low, entry] : entries_)
        list.push_back(entry.info);
    return list;
}

Result<ProcessSerialNumber> WatchedRegistryProcessSource::front_process() {
    CORVANE_TRY(refresh());
    // A recorded front counts only if its high half is 0, as every kept entry's serial is {0,
    // low}, and its record is still kept. Otherwise the front is the newest process that is not
    // background-only. For example, with entries 3, 7 and 9 where 9 is background-only, the answer
    // is 7.
    if (recorded_front_ && recorded_front_->high == 0 && entries_.contains(recorded_front_->low))
        return *recorded_front_;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (!entry->second.info.background_only())
            return entry->second.info.psn;
    }
    return Error(kProcNotFound, "no process is in front");
}

Status WatchedRegistryProcessSource::set_front_process(const ProcessSerialNumber& psn) {
    // As the plain source does: the registry decides whether the process still runs, not the copy.
    auto found = registry_.find(psn);
    if (!found)
        return found.error();
    CORVANE_TRY(registry_.set_front(psn));
    // Set at once, so the next front_process answers without rereading the front file.
    recorded_front_ = psn;
    return {};
}

Status WatchedRegistryProcessSource::refresh() {
    // Events first, files after: a change made while the files are read shows as an event next time.
    read_events();
    // An invalid watch here includes one dropped by read_events during this same call.
    if (reload_all_ || !inotify_.valid()) {
        // On failure CORVANE_TRY returns before the flags below are cleared, so reload_all_ stays
        // set and the next query tries the full read again.
        CORVANE_TRY(reload_all());
    } else {
        for (const uint32_t low : changed_)
            reload(low);
        if (front_changed_)
            recorded_front_ = registry_.recorded_front();
    }
    changed_.clear();
    front_changed_ = false;
    reload_all_ = false;
    // Runs on every query, even with no events, because a process can end without touching the
    // folder.
    drop_ended();
    return {};
}

void WatchedRegistryProcessSource::read_events() {
    if (!inotify_.valid())
        return;
    // Aligned for inotify_event so each cast record below is aligned; the loop keeps reading until
    // the non-blocking descriptor has nothing left.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = read(inotify_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return; // EAGAIN: nothing more
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Each record is a header plus len bytes of name padding; advancing first lets every
            // continue land on the next record.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                reload_all_ = true;
                continue;
            }
            // IN_IGNORED arrives once the watch is removed. Resetting inotify_ makes refresh take
            // the full reload in this call, and the rest of the buffer is discarded.
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
                // The folder itself went: without a watch every query reads the registry again.
                inotify_.reset();
                return;
            }
            if (event->len == 0)
                continue;
            // strnlen drops the null padding that len includes.
            const std::string_view name(event->name, strnlen(event->name, event->len));
            if (name == kFrontFile)
                front_changed_ = true;
            else if (const auto low = internal::psn_of_record_name(name))
                changed_.insert(*low);
        }
    }
}

Status WatchedRegistryProcessSource::reload_all() {
    std::error_code error;
    std::set<uint32_t> present;
    // With an error_code the iterator does not throw; a failure ends iteration and sets error.
    for (const auto& file : std::filesystem::directory_iterator(registry_.folder(), error)) {
        if (const auto low = internal::psn_of_record_name(file.path().filename().string()))
            present.insert(*low);
    }
    if (error)
        return Error(base::kIoErr, registry_.folder().string() + ": " + error.message());
    // Drops entries whose record files are gone, then rereads every present record, changed or
    // not.
    std::erase_if(entries_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const uint32_t low : present)
        reload(low);
    recorded_front_ = registry_.recorded_front();
    return {};
}

void WatchedRegistryProcessSource::reload(uint32_t low) {
    const ProcessSerialNumber psn{0, low};
    // Erased first, so every early return below leaves the process out.
    entries_.erase(low);
    auto text = internal::read_own_file(registry_.folder() / (std::to_string(low) + ".proc"),
                                        internal::kMaxRecordSize);
    if (!text || !*text)
        return;
    auto record = internal::decode_record(
        std::span(reinterpret_cast<const uint8_t*>((*text)->data()), (*text)->size()));
    // A record whose serial does not match its file name is skipped but not withdrawn.
    if (!record || record->info.psn != psn)
        return;
    // The pidfd is opened before the start time is compared, so that it cannot name a later process
    // that was given the same pid.
    base::UniqueFd pidfd(open_pidfd(record->info.pid));
    // Only ESRCH counts as gone. Any other failure keeps the entry with an invalid pidfd, which
    // drop_ended checks by start time instead.
    const bool gone = !pidfd.valid() && errno == ESRCH;
    // A different start time means the pid now belongs to another process, so the stale record is
    // withdrawn from the registry.
    if (gone || internal::process_start_time(record->info.pid) != record->start_time) {
        registry_.withdraw(psn);
        return;
    }
    Entry entry;
    entry.info = std::move(record->info);
    entry.start_time = record->start_time;
    entry.pidfd = std::move(pidfd);
    entries_.emplace(low, std::move(entry));
}

// poll_order_ is filled in step with fds, so index i of the poll result maps back to the entry
// numbered poll_order_[i]. A pidfd becomes readable when its process exits.
void WatchedRegistryProcessSource::drop_ended() {
    std::vector<pollfd>& fds = poll_fds_;
    fds.clear();
    poll_order_.clear();
    std::vector<uint32_t> ended;
    for (const auto& [low, entry] : entries_) {
        if (entry.pidfd.valid()) {
            fds.push_back({entry.pidfd.get(), POLLIN, 0});
            poll_order_.push_back(low);
        } else if (internal::process_start_time(entry.info.pid) != entry.start_time) {
            ended.push_back(low);
        }
    }
    // The zero timeout makes this a check only. A result of 0, or -1 on error, ends nothing on
    // this query; any nonzero revents, including errors, counts as ended.
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index].revents != 0)
                ended.push_back(poll_order_[index]);
        }
    }
    for (const uint32_t low : ended) {
        registry_.withdraw({0, low});
        // Erasing the entry closes its pidfd.
        entries_.erase(low);
    }
}

} // namespace corvane::ae
