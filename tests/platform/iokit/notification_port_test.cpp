/*
 * Tests NotificationPort using a recording transport and the loop fixture. SetUp builds a fresh
 * inbox, transport and port for each test, so subscription numbers restart at 1. The port owns the
 * transport, and the test reaches it only through a raw pointer. Notices arrive in two ways:
 * pushed straight into the shared inbox, or written as bytes to the fixture's pipe, which the
 * transport's receive turns into inbox notices. The tests check that nothing is delivered before
 * dispatch or the run loop, that ended subscriptions get no later notices, and how the port
 * behaves once the host is lost.
 */
#include "loop_fixture.h"
#include "platform/iokit/notification_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::iokit {
namespace {

using runloop::test::LoopTest;
using runloop::test::Pipe;
using ::testing::ElementsAre;

// Same registry id and class name that add_matching reports as already present, so callbacks can
// compare services against it.
const Service kMouse{0x1000, "com_corvane_trackdeck_iokit_CorvaneMouseDriver"};

// A backend stand-in: records what the port asks of it. Notices are pushed into the inbox by the test, or
// arrive on a pipe whose readability `receive` turns into a pushed notice.
class RecordingTransport final : public NotificationPort::Transport {
public:
    RecordingTransport(std::shared_ptr<NotificationInbox> inbox, int source)
        : inbox_(std::move(inbox)), source_(source) {}

    // Records the subscription number before checking refuse, so a refused request still appears
    // in added but never reaches interest.
    base::Status add_interest(uint64_t subscription, const Service& service) override {
        added.push_back(subscription);
        if (refuse)
            return base::Error(kIOReturnNoDevice, "refused");
        interest[subscription] = service;
        return {};
    }
    // Ignores the event and class name and always returns kMouse as the one existing service.
    base::Result<std::vector<Service>> add_matching(uint64_t subscription, MatchEvent,
                                                    std::string_view) override {
        added.push_back(subscription);
        return std::vector<Service>{kMouse};
    }
    void remove(uint64_t subscription) override { removed.push_back(subscription); }
    [[nodiscard]] int source_fd() const override { return source_; }
    // Reads the pipe one byte at a time until a read yields anything but one byte. Each byte other
    // than 'x' becomes an interest notice for subscription 1, with the byte's value as the message
    // type and 0 as the argument, so "A" yields type 65. An 'x' returns a NotOpen error at once
    // and leaves any later bytes unread.
    base::Status receive() override {
        char byte;
        while (read(source_, &byte, 1) == 1) {
            if (byte == 'x')
                return base::Error(kIOReturnNotOpen, "the host went away");
            inbox_->push(Notice{1, NoticeKind::Interest, kMouse, static_cast<uint32_t>(byte), 0});
        }
        return {};
    }

    std::vector<uint64_t> added;
    std::vector<uint64_t> removed;
    std::map<uint64_t, Service> interest;
    bool refuse = false;

private:
    std::shared_ptr<NotificationInbox> inbox_;
    int source_;
};

class PortTest : public LoopTest {
protected:
    // If an ASSERT here fails, the test stops before its body runs, so the body never sees a null
    // port.
    void SetUp() override {
        auto created_inbox = NotificationInbox::create();
        ASSERT_TRUE(created_inbox.ok());
        inbox = *created_inbox;
        auto owned = std::make_unique<RecordingTransport>(inbox, pipe.read_fd());
        // Takes the raw pointer before ownership moves into the port. It stays valid only while
        // port holds the transport.
        transport = owned.get();
        auto created = NotificationPort::create(std::move(owned), inbox);
        ASSERT_TRUE(created.ok());
        port = std::move(*created);
    }

    // Polls with a zero timeout, so it reports readiness at this instant without blocking.
    bool port_readable() const {
        pollfd poll_fd{port->fd(), POLLIN, 0};
        return poll(&poll_fd, 1, 0) == 1;
    }

    Pipe pipe;
    std::shared_ptr<NotificationInbox> inbox;
    RecordingTransport* transport = nullptr;
    // Declared last, so the port and its transport are destroyed before the inbox and the pipe the
    // transport reads from.
    std::unique_ptr<NotificationPort> port;
};

TEST_F(PortTest, NoticesWaitForTheRunLoop) {
    std::vector<uint32_t> messages;
    auto subscription = port->add_interest_notification(
        kMouse, [&](const Service& service, uint32_t type, uint64_t argument) {
            EXPECT_EQ(service, kMouse);
            // Folds type and argument into one number: the pushed notice gives 100 + 5 = 105, and
            // the pipe byte 'A' gives 65 + 0 = 65.
            messages.push_back(type + static_cast<uint32_t>(argument));
        });
    ASSERT_TRUE(subscription.ok());
    // On a fresh port the first subscription is number 1, the same number the pipe notices carry.
    ASSERT_THAT(transport->added, ElementsAre(1u));
    auto source = port->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    EXPECT_FALSE(port_readable());
    inbox->push(Notice{1, NoticeKind::Interest, kMouse, 100, 5});
    pipe.write_text("A");
    EXPECT_TRUE(port_readable());
    EXPECT_TRUE(messages.empty()) << "nothing runs until the loop does";
    // A single run delivers both notices. The pushed notice is ahead of the one receive appends,
    // so 105 comes before 65, and afterwards the descriptor is quiet again.
    EXPECT_EQ(loop.run_pending(), 1);
    EXPECT_THAT(messages, ElementsAre(105u, 65u));
    EXPECT_FALSE(port_readable());
}

TEST_F(PortTest, EndedSubscriptionsNeverRunAgain) {
    std::vector<std::string> calls;
    std::optional<Subscription> second;
    auto first = port->add_interest_notification(kMouse, [&](const Service&, uint32_t type, uint64_t) {
        calls.push_back("first " + std::to_string(type));
        second.reset(); // ends the other registration while its notice waits
    });
    auto created = port->add_interest_notification(kMouse, [&](const Service&, uint32_t type, uint64_t) {
        calls.push_back("second " + std::to_string(type));
    });
    ASSERT_TRUE(first.ok() && created.ok());
    // second holds subscription 2, so the first callback can end it.
    second.emplace(std::move(*created));
    inbox->push(Notice{1, NoticeKind::Interest, kMouse, 1, 0});
    inbox->push(Notice{2, NoticeKind::Interest, kMouse, 2, 0});
    // Counts one delivery. The first callback ends subscription 2, the transport is told to remove
    // it, and the notice already queued for 2 is dropped.
    EXPECT_EQ(port->dispatch(), 1);
    EXPECT_THAT(calls, ElementsAre("first 1"));
    EXPECT_THAT(transport->removed, ElementsAre(2u));

    // A callback that ends its own registration.
    Subscription self;
    auto own = port->add_interest_notification(kMouse, [&](const Service&, uint32_t, uint64_t) {
        calls.push_back("self");
        self.reset();
    });
    ASSERT_TRUE(own.ok());
    self = std::move(*own);
    inbox->push(Notice{3, NoticeKind::Interest, kMouse, 0, 0});
    // Two notices for the same subscription. The callback resets its own Subscription during the
    // first, so the second is skipped and dispatch returns 1.
    inbox->push(Notice{3, NoticeKind::Interest, kMouse, 0, 0});
    EXPECT_EQ(port->dispatch(), 1);
    EXPECT_FALSE(self.active());

    // A notice of the wrong kind for its subscription, or for none, is not delivered.
    inbox->push(Notice{1, NoticeKind::Terminated, kMouse, 0, 0});
    inbox->push(Notice{99, NoticeKind::Interest, kMouse, 0, 0});
    // Subscription 1 is an interest registration, so a Terminated notice for it is dropped, and 99
    // names no registration. Neither is counted.
    EXPECT_EQ(port->dispatch(), 0);
}

TEST_F(PortTest, MatchingHandsOverExistingServicesWithoutCallingBack) {
    int called = 0;
    auto matching = port->add_matching_notification(MatchEvent::FirstMatch, "com_corvane_keyboard_driver",
                                                    [&](const Service&) { ++called; });
    ASSERT_TRUE(matching.ok());
    // The services already present come back in existing without running the callback; only the
    // later FirstMatch notice calls it.
    EXPECT_THAT(matching->existing, ElementsAre(kMouse));
    EXPECT_EQ(called, 0);
    inbox->push(Notice{1, NoticeKind::FirstMatch, kMouse, 0, 0});
    EXPECT_EQ(port->dispatch(), 1);
    EXPECT_EQ(called, 1);

    // A class name containing a space and an empty callback are both refused with BadArgument.
    EXPECT_EQ(
        port->add_matching_notification(MatchEvent::Terminated, "bad name", [](const Service&) {}).code(),
        kIOReturnBadArgument);
    EXPECT_EQ(port->add_interest_notification(kMouse, {}).code(), kIOReturnBadArgument);
    // With refuse set, the code of the transport's error reaches the caller.
    transport->refuse = true;
    EXPECT_EQ(port->add_interest_notification(kMouse, [](const Service&, uint32_t, uint64_t) {}).code(),
              kIOReturnNoDevice);
}

TEST_F(PortTest, SubscriptionOutlivingItsPortIsInert) {
    auto subscription = port->add_interest_notification(kMouse, [](const Service&, uint32_t, uint64_t) {});
    ASSERT_TRUE(subscription.ok());
    // Destroying the port first leaves the subscription inactive, and resetting it afterwards must
    // not touch the destroyed port.
    port.reset();
    EXPECT_FALSE(subscription->active());
    subscription->reset();
}

TEST_F(PortTest, LostHostStopsBeingWatched) {
    auto source = port->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());
    // The 'x' byte makes receive fail, and the run then marks the port disconnected.
    pipe.write_text("x");
    loop.run_pending();
    EXPECT_FALSE(port->connected());
    pipe.write_text("B");
    // Bytes written after the loss no longer make the port's descriptor readable.
    EXPECT_FALSE(port_readable()) << "the gone host's fd no longer wakes the loop";
    // New registrations on a disconnected port fail with NotOpen.
    EXPECT_EQ(port->add_interest_notification(kMouse, [](const Service&, uint32_t, uint64_t) {}).code(),
              kIOReturnNotOpen);
}

} // namespace
} // namespace corvane::iokit
