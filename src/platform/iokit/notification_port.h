// Notification ports: how a process learns of driver services' messages and of services coming and
// going. A port's fd is its run-loop source; notifications reach callbacks only from `dispatch`, which
// the run loop calls when the fd is readable, never from inside a method call or a subscription call.
//
// Notifications:
//  - general interest on one service: the driver's 32-bit message type and a 64-bit argument; every
//    subscriber also receives kIOMessageServiceIsTerminated when the service goes away;
//  - first match of a class: a service of that class was published;
//  - terminated of a class: a service of that class went away.
// Adding a first-match notification returns the services already present (the platform hands them over
// as an iterator that arms the notification); the caller takes them itself, no callback runs for them.
//
// Ownership: each add call returns a `Subscription` that owns the registration; destroying or resetting
// it ends the registration at once and its callback never runs again, even for notices already received.
// A subscription may be removed from inside any callback, its own included, and may outlive its port
// (it is then inert). When the host goes away the port stops watching it; subscriptions stay inert.
//
// Errors: kIOReturnBadArgument for an invalid class name or an empty callback, kIOReturnNoResources
// when an fd cannot be created, and whatever the backend's host answers. Not thread-safe.
#pragma once

#include "platform/base/registration_handle.h"
#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/iokit/driver_services.h"
#include "platform/runloop/run_loop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::iokit {

enum class NoticeKind : uint8_t { Interest = 1, FirstMatch = 2, Terminated = 3 };
enum class MatchEvent : uint8_t { FirstMatch = 2, Terminated = 3 };

// One notification as the host sends it, addressed to one subscription of one port.
struct Notice {
    uint64_t subscription = 0;
    NoticeKind kind = NoticeKind::Interest;
    Service service;
    uint32_t message_type = 0; // general interest only
    uint64_t argument = 0;     // general interest only

    friend bool operator==(const Notice&, const Notice&) = default;
};

using InterestCallback =
    std::function<void(const Service& service, uint32_t message_type, uint64_t argument)>;
using MatchCallback = std::function<void(const Service& service)>;

// Notices received and not yet delivered, shared by a port and its backend. Its fd is readable while
// the queue holds anything.
class NotificationInbox {
public:
    static base::Result<std::shared_ptr<NotificationInbox>> create();

    void push(Notice notice);
    std::deque<Notice> take_all();
    [[nodiscard]] std::size_t size() const { return queue_.size(); }
    [[nodiscard]] int fd() const { return signal_.get(); }

private:
    explicit NotificationInbox(base::UniqueFd signal) : signal_(std::move(signal)) {}

    base::UniqueFd signal_; // an eventfd, non-zero while the queue is not empty
    std::deque<Notice> queue_;
};

namespace internal {
struct PortCore;
}

class Subscription : public base::RegistrationHandle {
public:
    Subscription() = default;

    // Ends the subscription; nothing if it already ended.
    void reset() { remove(); }
    [[nodiscard]] bool active() const { return is_registered(); }

private:
    friend class NotificationPort;
    Subscription(std::weak_ptr<base::RegistrationOwner> port, uint64_t id)
        : RegistrationHandle(std::move(port), id) {}
};

struct MatchingSubscription {
    Subscription subscription;
    std::vector<Service> existing; // first match: the services present when it was added
};

class NotificationPort {
public:
    // What a backend supplies: the subscription requests, and the fd its notices arrive on.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual base::Status add_interest(uint64_t subscription, const Service& service) = 0;
        virtual base::Result<std::vector<Service>> add_matching(uint64_t subscription, MatchEvent event,
                                                                std::string_view class_name) = 0;
        virtual void remove(uint64_t subscription) = 0;
        // An fd that is readable when notices wait in the backend, or -1 when the backend pushes
        // straight into the inbox.
        [[nodiscard]] virtual int source_fd() const = 0;
        // Moves waiting notices into the inbox without blocking. A failure means the host is gone.
        virtual base::Status receive() = 0;
    };

    static base::Result<std::unique_ptr<NotificationPort>> create(std::unique_ptr<Transport> transport,
                                                                  std::shared_ptr<NotificationInbox> inbox);
    ~NotificationPort();
    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;

    // Readable while notifications wait: the port's run-loop source.
    [[nodiscard]] int fd() const;
    // Watches the port's fd on `loop`, calling `dispatch` when it is readable.
    base::Result<runloop::FdWatch> add_to_run_loop(runloop::RunLoop& loop);
    // Delivers every waiting notification to its callback; returns how many callbacks ran. Does nothing
    // when called from inside one of its own callbacks.
    int dispatch();

    base::Result<Subscription> add_interest_notification(const Service& service, InterestCallback callback);
    base::Result<MatchingSubscription>
    add_matching_notification(MatchEvent event, std::string_view class_name, MatchCallback callback);

    // Whether the backend still delivers (false once the host went away).
    [[nodiscard]] bool connected() const;

private:
    explicit NotificationPort(std::shared_ptr<internal::PortCore> core) : core_(std::move(core)) {}

    std::shared_ptr<internal::PortCore> core_;
};

} // namespace corvane::iokit
