// The registry through the in-process backend, with a small driver of the test's own.
#include "loop_fixture.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/iokit_host/service_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace corvane::iokit_host {
namespace {

using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNoDevice;
using iokit::kIOReturnNotAttached;
using iokit::kIOReturnSuccess;
using iokit::MatchEvent;
using iokit::Service;
using ::testing::ElementsAre;

// The class name the echo driver is published under; matching notifications and
// `matching_services` look it up by this string, and `describe` prints it.
constexpr char kEchoClass[] = "com_corvane_test_EchoDriver";

// Shared by reference between the fixture and every driver and user client it creates.
// `user_clients_alive` goes up in each EchoUserClient constructor and down in its destructor, so
// tests can see whether terminating a service or closing a connection destroyed its user client.
// `peers` collects the credentials passed to each accepted `new_user_client`.
struct DriverLog {
    int user_clients_alive = 0;
    std::vector<PeerCredentials> peers;
};

// Selector 0 returns the structure reversed and the scalars' sum; selector 1 answers with more outputs
// than were asked for; memory type 5 is a one-page area.
class EchoUserClient final : public UserClientDriver {
public:
    // Each user client creates its own 4096-byte area here, so every memory type 5 mapping on one
    // connection shows the same bytes.
    explicit EchoUserClient(DriverLog& log) : log_(log) {
        ++log_.user_clients_alive;
        area_ = SharedArea::create(4096, "echo").value();
    }
    ~EchoUserClient() override { --log_.user_clients_alive; }

    iokit::MethodResult external_method(const MethodCall& call) override {
        iokit::MethodResult result;
        // Selector 1 returns one scalar more than was asked for, so the host must refuse the
        // answer with kIOReturnNoSpace instead of passing it on.
        if (call.selector == 1) {
            result.scalars.assign(call.scalar_output_count + 1, 0);
            return result;
        }
        // The input scalars are summed, and the sum is returned only if at least one output scalar
        // was asked for. Example: {40, 2} gives 42.
        uint64_t sum = 0;
        for (uint64_t scalar : call.scalars)
            sum += scalar;
        if (call.scalar_output_count > 0)
            result.scalars.push_back(sum);
        // The input structure is reversed, then cut to the caller's output capacity. Example:
        // {1,2,3,4,5} with capacity 3 becomes {5,4,3,2,1}, then {5,4,3}.
        result.structure.assign(call.structure.rbegin(), call.structure.rend());
        result.structure.resize(
            std::min<std::size_t>(result.structure.size(), call.structure_output_capacity));
        return result;
    }
    // Only memory type 5 exists. The returned pointer is to the area this user client owns, so the
    // area lives as long as the connection.
    base::Result<const SharedArea*> map_memory(uint32_t memory_type) override {
        if (memory_type != 5)
            return base::Error(kIOReturnBadArgument, "no such memory");
        return area_.get();
    }
    // The area is kept on unmap, which is why a second `map_memory` after an unmap still finds the
    // same data.
    iokit::IOReturn unmap_memory(uint32_t) override { return kIOReturnSuccess; }
    void describe(std::vector<std::string>& lines) const override { lines.push_back("echo area 4096"); }

private:
    DriverLog& log_;
    std::unique_ptr<SharedArea> area_;
};

// Accepts user client type 0 only and records the peer for each client it makes. Type 3 in the
// first test is refused here with kIOReturnBadArgument.
class EchoDriver final : public ServiceDriver {
public:
    explicit EchoDriver(DriverLog& log) : log_(log) {}
    base::Result<std::unique_ptr<UserClientDriver>> new_user_client(uint32_t type,
                                                                    const PeerCredentials& peer) override {
        if (type != 0)
            return base::Error(kIOReturnBadArgument, "type 0 only");
        log_.peers.push_back(peer);
        return std::unique_ptr<UserClientDriver>(new EchoUserClient(log_));
    }
    void describe(std::vector<std::string>& lines) const override { lines.push_back("echo driver"); }

private:
    DriverLog& log_;
};

// Publishes one echo service and opens a master port through the in-process backend before each
// test.
class RegistryTest : public runloop::test::LoopTest {
protected:
    void SetUp() override {
        // The first service published in a fresh registry gets id 0x1000 (4096), as the terminate
        // and describe tests expect.
        auto published = registry.publish(kEchoClass, std::make_shared<EchoDriver>(log));
        ASSERT_TRUE(published.ok());
        echo = *published;
        auto port = services.master_port();
        ASSERT_TRUE(port.ok());
        master = std::move(*port);
    }

    // On failure this records a non-fatal error and returns null, so the caller's ASSERT can end
    // the test.
    std::unique_ptr<iokit::UserClient> open_echo() {
        auto opened = master->open_service(echo, 0);
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? std::move(*opened) : nullptr;
    }

    // Declaration order matters. `services` is built from `registry`, so it must come after it.
    // `log` is destroyed last, so it outlives the drivers the registry holds, which refer to it.
    DriverLog log;
    ServiceRegistry registry;
    InProcessDriverServices services{registry};
    std::unique_ptr<iokit::MasterPort> master;
    Service echo;
};

TEST_F(RegistryTest, MethodsCarryScalarsAndStructuresBothWays) {
    auto client = open_echo();
    ASSERT_TRUE(client);
    // The in-process backend reports this process's own credentials as the peer.
    ASSERT_EQ(log.peers.size(), 1u);
    EXPECT_EQ(log.peers[0].pid, getpid());
    const uint64_t scalars[] = {40, 2};
    const uint8_t structure[] = {1, 2, 3, 4, 5};
    // One output scalar and a structure capacity of 3: hence one scalar, 42, and three reversed
    // bytes.
    iokit::MethodInput input{scalars, structure, 1, 3};
    iokit::MethodResult result = client->call_method(0, input);
    ASSERT_TRUE(result.ok());
    EXPECT_THAT(result.scalars, ElementsAre(42u));
    EXPECT_THAT(result.structure, ElementsAre(5, 4, 3));
    // Asking for a scalar past those returned gives 0 rather than failing.
    EXPECT_EQ(result.scalar(3), 0u);

    // A driver that returns more than was asked for is stopped at the host.
    EXPECT_EQ(client->call_scalar_method(1, scalars, 1).code, iokit::kIOReturnNoSpace);
    // Beyond the protocol's limits nothing reaches the driver.
    std::vector<uint8_t> large(iokit::kMaxStructureBytes + 1);
    // This is one byte over the protocol limit, so it is refused before the driver sees it.
    EXPECT_EQ(client->call_structure_method(0, large, 0).code, kIOReturnBadArgument);
    // The driver accepts type 0 only.
    EXPECT_EQ(master->open_service(echo, 3).code(), kIOReturnBadArgument);
}

TEST_F(RegistryTest, MemoryIsTheDriversArea) {
    auto client = open_echo();
    // Two mappings of memory type 5 are different addresses over the same area. Bytes written
    // through the first are read back through the second.
    auto mapped = client->map_memory(5);
    ASSERT_TRUE(mapped.ok());
    EXPECT_EQ(mapped->size(), 4096u);
    std::memcpy(mapped->address(), "abc", 3);
    auto again = client->map_memory(5);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(again->address(), mapped->address());
    EXPECT_EQ(std::memcmp(again->address(), "abc", 3), 0);
    EXPECT_EQ(client->map_memory(6).code(), kIOReturnBadArgument);
    EXPECT_EQ(client->unmap_memory(5, *again), kIOReturnSuccess);
    // After a successful unmap the handle no longer counts as mapped.
    EXPECT_FALSE(again->mapped());
}

TEST_F(RegistryTest, TerminatingAServiceClosesItsConnectionsAndTellsSubscribers) {
    auto client = open_echo();
    auto port = master->create_notification_port();
    ASSERT_TRUE(client && port.ok());
    std::vector<std::string> events;
    auto interest =
        (*port)->add_interest_notification(echo, [&](const Service&, uint32_t type, uint64_t argument) {
            events.push_back("interest " + std::to_string(type) + " " + std::to_string(argument));
        });
    auto terminated =
        (*port)->add_matching_notification(MatchEvent::Terminated, kEchoClass, [&](const Service& service) {
            events.push_back("terminated " + std::to_string(service.registry_id));
        });
    auto matched =
        (*port)->add_matching_notification(MatchEvent::FirstMatch, kEchoClass, [&](const Service& service) {
            events.push_back("matched " + std::to_string(service.registry_id));
        });
    ASSERT_TRUE(interest.ok() && terminated.ok() && matched.ok());
    // Notices reach these callbacks only through the port's run loop source, so nothing is
    // delivered until the loop runs.
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    ASSERT_TRUE(registry.post_message(echo.registry_id, 7, 8).ok());
    // Terminate is synchronous: by its return the connection's user client is destroyed, and the
    // service id is gone.
    ASSERT_TRUE(registry.terminate(echo.registry_id).ok());
    EXPECT_EQ(log.user_clients_alive, 0) << "the connection's user client is gone with its service";
    // The client handle still exists but reports kIOReturnNotAttached for both calls and its
    // service.
    EXPECT_EQ(client->call_scalar_method(0, {}, 0).code, kIOReturnNotAttached);
    EXPECT_EQ(client->service().code(), kIOReturnNotAttached);
    EXPECT_EQ(registry.post_message(echo.registry_id, 7, 8).code(), kIOReturnNoDevice);
    EXPECT_EQ(master->open_service(echo, 0).code(), kIOReturnNoDevice);
    auto republished = registry.publish(kEchoClass, std::make_shared<EchoDriver>(log));
    ASSERT_TRUE(republished.ok());
    // The republished service gets 4097 and triggers the FirstMatch subscription, which shows up
    // last in `events`.
    EXPECT_NE(republished->registry_id, echo.registry_id) << "ids are never reused";

    // Both the message and the termination are queued until the loop runs.
    EXPECT_TRUE(events.empty());
    loop.run_pending();
    // The order is: the posted message, then an interest notice sent by terminate itself, then the
    // terminated match for 4096, then the first match of the republished 4097.
    EXPECT_THAT(events,
                ElementsAre("interest 7 8", "interest 3758096400 0", "terminated 4096", "matched 4097"));
    // A second terminate of the same id finds nothing.
    EXPECT_EQ(registry.terminate(echo.registry_id).code(), kIOReturnNoDevice);
}

TEST_F(RegistryTest, ClosingAConnectionDestroysItsUserClient) {
    auto client = open_echo();
    EXPECT_EQ(log.user_clients_alive, 1);
    EXPECT_EQ(registry.connection_count(), 1u);
    // Each service line is followed by its driver's describe lines. Each connection line (peer pid
    // and uid, service, type, call count) is followed by its user client's describe lines.
    const auto lines = registry.describe();
    EXPECT_THAT(
        lines,
        ElementsAre("service 0x1000 com_corvane_test_EchoDriver: connections 1, interest subscriptions 0",
                    "  echo driver",
                    "connection 1: pid " + std::to_string(getpid()) + " uid " + std::to_string(geteuid()) +
                        ", service 0x1000, type 0, calls 0",
                    "  echo area 4096"));
    // Dropping the client handle closes the connection. That destroys the user client and removes
    // the registry's connection record.
    client.reset();
    EXPECT_EQ(log.user_clients_alive, 0);
    EXPECT_EQ(registry.connection_count(), 0u);
}

TEST_F(RegistryTest, SubscriptionsAreCheckedAndLimited) {
    // The port is opened directly on the registry with made-up credentials and a sink that refuses
    // every notice.
    const PeerCredentials peer{1, 2, 3};
    struct NullSink final : NotificationSink {
        bool deliver(const iokit::Notice&) override { return false; }
    } sink;
    const uint64_t port = registry.open_port(peer, sink);
    // Subscription id 0 is refused, a duplicate id (the second 1) is refused, an unknown service
    // gives NoDevice, and an unknown port gives BadArgument.
    EXPECT_EQ(registry.add_interest(port, 0, echo.registry_id).code(), kIOReturnBadArgument);
    EXPECT_TRUE(registry.add_interest(port, 1, echo.registry_id).ok());
    EXPECT_EQ(registry.add_interest(port, 1, echo.registry_id).code(), kIOReturnBadArgument);
    EXPECT_EQ(registry.add_interest(port, 2, 0x5555).code(), kIOReturnNoDevice);
    EXPECT_EQ(registry.add_interest(port + 1, 2, echo.registry_id).code(), kIOReturnBadArgument);
    // Ids 2 through kMaxSubscriptionsPerPort plus id 1 fill the port exactly to its limit, which
    // describe shows as 64.
    for (uint64_t id = 2; id <= kMaxSubscriptionsPerPort; ++id)
        ASSERT_TRUE(registry.add_matching(port, id, MatchEvent::FirstMatch, kEchoClass).ok());
    // One more subscription than the limit is refused with kIOReturnNoResources.
    EXPECT_EQ(registry.add_matching(port, 100, MatchEvent::FirstMatch, kEchoClass).code(),
              iokit::kIOReturnNoResources);
    // A sink that cannot take notices: they are counted as dropped.
    ASSERT_TRUE(registry.post_message(echo.registry_id, 1, 2).ok());
    // The posted message reaches the sink, which returns false, so it is counted as dropped and
    // not as delivered.
    EXPECT_THAT(registry.describe().back(), ::testing::HasSubstr("subscriptions 64, delivered 0, dropped 1"));
    registry.close_port(port);
    // Closing the port removes it together with its subscriptions.
    EXPECT_EQ(registry.port_count(), 0u);
}

TEST_F(RegistryTest, FaultHookFailsMatchingAndOpening) {
    std::vector<RegistryOperation> asked;
    // The hook is asked once per registry operation, and a code other than success fails that
    // operation. Here it lets matching through and fails only opening.
    registry.set_fault_hook([&](RegistryOperation operation) {
        asked.push_back(operation);
        return operation == RegistryOperation::OpenService ? iokit::kIOReturnNoMemory : kIOReturnSuccess;
    });
    auto matched = master->matching_services(kEchoClass);
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(master->open_service(matched->front(), 0).code(), iokit::kIOReturnNoMemory);
    EXPECT_THAT(asked, ElementsAre(RegistryOperation::MatchServices, RegistryOperation::OpenService));
    // No user client was made, so the hook is consulted before the driver's `new_user_client`.
    EXPECT_EQ(log.user_clients_alive, 0);
}

} // namespace
} // namespace corvane::iokit_host
