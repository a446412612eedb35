/*
 * Turns backend notices into callbacks: notices gather in a shared inbox whose eventfd, along with
 * the transport's source fd, is watched by one epoll fd that serves as the run-loop source. Port
 * state lives in a shared PortCore that subscriptions reach through weak handles, so they end
 * registrations on it or go inert once it is gone. An add call asks the transport first and then
 * records the callback under a fresh id; dispatch pulls from the transport, drains the inbox and
 * runs the callback matching each notice's id and kind.
 */
#include "platform/iokit/notification_port.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <map>
#include <utility>

namespace corvane::iokit {

using base::Error;
using base::Result;
using base::Status;

namespace internal {

struct Registration {
    NoticeKind kind = NoticeKind::Interest;
    // Shared so that a callback that ends its own registration does not destroy itself while running.
    std::shared_ptr<InterestCallback> interest;
    std::shared_ptr<MatchCallback> match;
};

struct PortCore final : base::RegistrationOwner {
    std::unique_ptr<NotificationPort::Transport> transport;
    std::shared_ptr<NotificationInbox> inbox;
    base::UniqueFd epoll;
    bool source_watched = false;
    bool dispatching = false;
    uint64_t next_id = 1;
    std::map<uint64_t, Registration> registrations;

    [[nodiscard]] bool contains(uint64_t id) const override { return registrations.count(id) != 0; }

    void remove(uint64_t id) override {
        // Erasing an unknown id does nothing, so ending a subscription twice is harmless; the
        // transport is told only while the host's fd is still watched.
        if (registrations.erase(id) != 0 && source_watched)
            transport->remove(id);
    }

    // The host is gone: stop watching its fd, which would otherwise stay readable for ever.
    void lose_source() {
        if (!source_watched)
            return;
        epoll_ctl(epoll.get(), EPOLL_CTL_DEL, transport->source_fd(), nullptr);
        source_watched = false;
    }
};

} // namespace internal

// Inbox.

Result<std::shared_ptr<NotificationInbox>> NotificationInbox::create() {
    base::UniqueFd signal(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signal.valid())
        return Error(kIOReturnNoResources, "no eventfd for a notification inbox");
    return std::shared_ptr<NotificationInbox>(new NotificationInbox(std::move(signal)));
}

void NotificationInbox::push(Notice notice) {
    // The eventfd is written only on the empty-to-nonempty step, so three pushes in a row leave
    // its counter at 1, not 3.
    if (queue_.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(signal_.get(), &one, sizeof one);
    }
    queue_.push_back(std::move(notice));
}

std::deque<Notice> NotificationInbox::take_all() {
    uint64_t count = 0;
    // Reading resets the eventfd counter to zero, clearing readability before the queue is handed
    // over; on a zero counter the non-blocking read fails and is ignored.
    [[maybe_unused]] ssize_t read_count = read(signal_.get(), &count, sizeof count);
    return std::exchange(queue_, {});
}

// The port.

Result<std::unique_ptr<NotificationPort>> NotificationPort::create(std::unique_ptr<Transport> transport,
                                                                   std::shared_ptr<NotificationInbox> inbox) {
    if (!transport || !inbox)
        return Error(kIOReturnBadArgument, "a notification port needs a transport and an inbox");
    auto core = std::make_shared<internal::PortCore>();
    core->epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!core->epoll.valid())
        return Error(kIOReturnNoResources, "no epoll fd for a notification port");
    // Both fds use the same EPOLLIN event; the event data is never read, since dispatch checks the
    // transport and the inbox whichever fd woke it.
    epoll_event event{};
    event.events = EPOLLIN;
    if (epoll_ctl(core->epoll.get(), EPOLL_CTL_ADD, inbox->fd(), &event) != 0)
        return Error(kIOReturnNoResources, "the notification inbox cannot be watched");
    if (transport->source_fd() >= 0) {
        if (epoll_ctl(core->epoll.get(), EPOLL_CTL_ADD, transport->source_fd(), &event) != 0)
            return Error(kIOReturnNoResources, "the notification socket cannot be watched");
        core->source_watched = true;
    }
    core->transport = std::move(transport);
    core->inbox = std::move(inbox);
    return std::unique_ptr<NotificationPort>(new NotificationPort(std::move(core)));
}

NotificationPort::~NotificationPort() = default;

int NotificationPort::fd() const {
    return core_->epoll.get();
}

bool NotificationPort::connected() const {
    // A backend without a source fd counts as connected for ever; one with a source fd stops
    // counting once lose_source has run.
    return core_->transport->source_fd() < 0 || core_->source_watched;
}

Result<runloop::FdWatch> NotificationPort::add_to_run_loop(runloop::RunLoop& loop) {
    std::weak_ptr<internal::PortCore> weak_core = core_;
    NotificationPort* port = this;
    // The weak pointer means dispatch is called only while the port's core still exists.
    return loop.add_fd(fd(), runloop::FdEvents::Readable, [weak_core, port](runloop::FdEvents) {
        if (!weak_core.expired())
            port->dispatch();
    });
}

int NotificationPort::dispatch() {
    internal::PortCore& core = *core_;
    // A nested call from a callback returns 0; the outer walk carries on with the notices it
    // already took.
    if (core.dispatching)
        return 0;
    core.dispatching = true;
    // A failed receive means the host is gone: its fd leaves epoll, but notices already in the
    // inbox are still delivered below.
    if (core.source_watched && !core.transport->receive().ok())
        core.lose_source();

    int ran = 0;
    // A callback may end any registration, the port's included: hold the core for the whole walk.
    std::shared_ptr<internal::PortCore> keep = core_;
    // take_all moves the whole queue out first, so notices pushed by a callback wait for the next
    // dispatch instead of lengthening this walk.
    for (Notice& notice : core.inbox->take_all()) {
        auto found = core.registrations.find(notice.subscription);
        // A missing id means the subscription ended, even after its notice arrived; a kind
        // mismatch drops a notice whose id exists but belongs to another kind of registration.
        if (found == core.registrations.end() || found->second.kind != notice.kind)
            continue;
        if (notice.kind == NoticeKind::Interest) {
            auto callback = found->second.interest;
            (*callback)(notice.service, notice.message_type, notice.argument);
        } else {
            auto callback = found->second.match;
            (*callback)(notice.service);
        }
        ++ran;
    }
    core.dispatching = false;
    return ran;
}

Result<Subscription> NotificationPort::add_interest_notification(const Service& service,
                                                                 InterestCallback callback) {
    if (!callback)
        return Error(kIOReturnBadArgument, "an interest notification needs a callback");
    if (!connected())
        return Error(kIOReturnNotOpen, "the driver host is gone");
    // The id is taken before the transport answers, so a refused request leaves an unused id and
    // ids stay unique within the port.
    const uint64_t id = core_->next_id++;
    if (auto added = core_->transport->add_interest(id, service); !added.ok())
        return added.error();
    internal::Registration registration;
    registration.kind = NoticeKind::Interest;
    registration.interest = std::make_shared<InterestCallback>(std::move(callback));
    core_->registrations.emplace(id, std::move(registration));
    return Subscription(core_, id);
}

Result<MatchingSubscription> NotificationPort::add_matching_notification(MatchEvent event,
                                                                         std::string_view class_name,
                                                                         MatchCallback callback) {
    if (!callback)
        return Error(kIOReturnBadArgument, "a matching notification needs a callback");
    if (!valid_class_name(class_name))
        return Error(kIOReturnBadArgument, "not a class name: \"" + std::string(class_name) + "\"");
    if (!connected())
        return Error(kIOReturnNotOpen, "the driver host is gone");
    const uint64_t id = core_->next_id++;
    auto existing = core_->transport->add_matching(id, event, class_name);
    if (!existing.ok())
        return existing.error();
    internal::Registration registration;
    // MatchEvent and NoticeKind share the values 2 and 3, so the cast yields FirstMatch or
    // Terminated.
    registration.kind = static_cast<NoticeKind>(event);
    registration.match = std::make_shared<MatchCallback>(std::move(callback));
    core_->registrations.emplace(id, std::move(registration));
    MatchingSubscription result;
    result.subscription = Subscription(core_, id);
    result.existing = std::move(*existing);
    return result;
}

} // namespace corvane::iokit
