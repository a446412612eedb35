// The socket backend against a corvane-simdriverd of the test's own.
#include "driverapi/driver_messages.h"
#include "loop_fixture.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit/socket_backend.h"
#include "platform/iokit/wire_protocol.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace corvane::iokit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Exact class name of the mouse service the simulated host publishes at registry id 0x1000.
constexpr char kMouseClass[] = "com_corvane_trackdeck_iokit_CorvaneMouseDriver";

class SocketBackendTest : public ::testing::Test {
protected:
    // Stops before the test body if the daemon failed to start, printing its failure text.
    // Otherwise opens the master port that every test reaches the daemon through.
    void SetUp() override {
        ASSERT_TRUE(daemon.running()) << daemon.failure();
        auto port = services->master_port();
        ASSERT_TRUE(port.ok()) << port.error().context();
        master = std::move(*port);
    }
    // Runs the daemon's control command with these words. A nonzero exit is reported with its
    // error output but does not stop the test.
    void simctl(const std::vector<std::string>& words) {
        const auto run = daemon.simctl(words);
        EXPECT_EQ(run.exit_status, 0) << run.err;
    }
    // Expects exactly one service of kMouseClass and opens it with type 0, which the host accepts.
    // Returns null on any failure so callers can ASSERT on the result.
    std::unique_ptr<UserClient> open_mouse() {
        auto matched = master->matching_services(kMouseClass);
        EXPECT_TRUE(matched.ok() && matched->size() == 1);
        if (!matched.ok() || matched->empty())
            return nullptr;
        auto opened = master->open_service(matched->front(), 0);
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? std::move(*opened) : nullptr;
    }
    // A new area of `size` bytes on `client`: its id.
    uint32_t new_area(UserClient& client, uint64_t size) {
        const uint64_t inputs[] = {size};
        // Selector 0 takes the size as its one input scalar, and the first output scalar is the
        // new area's id.
        MethodResult created = client.call_scalar_method(0, inputs, 1);
        EXPECT_TRUE(created.ok());
        return static_cast<uint32_t>(created.scalar(0));
    }

    runloop::test::Watchdog watchdog;
    test::PrivateRoot root;
    // Members are built in declaration order. The private root must exist before the daemon, whose
    // log sits inside it, and the daemon before services connects to it.
    test::SimDriver daemon{root.path() / "simdriverd.log"};
    std::unique_ptr<DriverServices> services = make_socket_driver_services();
    // Filled in by SetUp.
    std::unique_ptr<MasterPort> master;
};

TEST_F(SocketBackendTest, MatchesByExactClassName) {
    auto matched = master->matching_services(kMouseClass);
    ASSERT_TRUE(matched.ok());
    ASSERT_EQ(matched->size(), 1u);
    EXPECT_EQ(matched->front(), (Service{0x1000, kMouseClass}));
    // A prefix of the real name matches nothing and is not an error, because matching uses the
    // whole name.
    auto none = master->matching_services("com_corvane_trackdeck_iokit_CorvaneMouse");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    // A name with a space is refused outright rather than matching nothing.
    EXPECT_EQ(master->matching_services("no spaces allowed").code(), kIOReturnBadArgument);
}

TEST_F(SocketBackendTest, ConnectionsAreCheckedAndIndependent) {
    auto matched = master->matching_services(kMouseClass);
    ASSERT_TRUE(matched.ok());
    // Type 1 is refused. A registry id the host does not publish gives NoDevice instead.
    EXPECT_EQ(master->open_service(matched->front(), 1).code(), kIOReturnBadArgument);
    EXPECT_EQ(master->open_service(Service{0x9999, kMouseClass}, 0).code(), kIOReturnNoDevice);

    auto first = open_mouse();
    auto second = open_mouse();
    ASSERT_TRUE(first && second);
    auto service = first->service();
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(service->registry_id, 0x1000u);

    const uint32_t id = new_area(*first, 5000);
    // The first area on a fresh connection is number 1.
    EXPECT_EQ(id, 1u);
    // Memory types mean something only on their own connection.
    EXPECT_EQ(second->map_memory(id).code(), kIOReturnBadArgument);
    auto mapped = first->map_memory(id);
    ASSERT_TRUE(mapped.ok());
    // A request for 5000 bytes becomes 8192, the next whole-page size.
    EXPECT_EQ(mapped->size(), 8192u) << "areas come in whole pages";

    // Two mappings of one area share its bytes.
    auto again = first->map_memory(id);
    ASSERT_TRUE(again.ok());
    // Writes through one mapping and compares through the other at the same offset, so both must
    // map the same bytes.
    std::memcpy(mapped->address() + 100, "shared", 6);
    EXPECT_EQ(std::memcmp(again->address() + 100, "shared", 6), 0);
    // Unmapping clears the mapping object that was passed in, as the next check shows.
    EXPECT_EQ(first->unmap_memory(id, *again), kIOReturnSuccess);
    EXPECT_FALSE(again->mapped());
    EXPECT_EQ(first->unmap_memory(id, *mapped), kIOReturnSuccess);
    MappedMemory none;
    EXPECT_EQ(first->unmap_memory(id, none), kIOReturnBadArgument) << "nothing of it is mapped any more";
}

TEST_F(SocketBackendTest, MethodsAreCheckedBeforeAndAfterTheTrip) {
    auto client = open_mouse();
    ASSERT_TRUE(client);
    // Seventeen inputs, one more than the 16 scalars the wire decoder accepts, are refused with
    // BadArgument.
    const uint64_t too_many[17] = {};
    EXPECT_EQ(client->call_scalar_method(0, too_many, 1).code, kIOReturnBadArgument);
    const uint64_t size[] = {4096};
    EXPECT_EQ(client->call_scalar_method(0, size, 2).code, kIOReturnBadArgument) << "the driver's own counts";
    // Selector 3 has no method behind it, so it gives Unsupported rather than BadArgument.
    EXPECT_EQ(client->call_scalar_method(3, size, 1).code, kIOReturnUnsupported);
    const uint8_t structure[8] = {};
    // An 8-byte structure sent to structure method 0 is refused.
    EXPECT_EQ(client->call_structure_method(0, structure, 0).code, kIOReturnBadArgument);
    // An area of 2^40 bytes is refused with BadArgument.
    const uint64_t huge[] = {uint64_t{1} << 40};
    EXPECT_EQ(client->call_scalar_method(0, huge, 1).code, kIOReturnBadArgument);
}

TEST_F(SocketBackendTest, NotificationsComeThroughTheRunLoop) {
    auto port = master->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<std::string> events;
    auto interest = (*port)->add_interest_notification(
        Service{0x1000, kMouseClass}, [&](const Service& service, uint32_t type, uint64_t argument) {
            char text[64];
            std::snprintf(text, sizeof text, "interest %llx 0x%x %llu",
                          static_cast<unsigned long long>(service.registry_id), type,
                          static_cast<unsigned long long>(argument));
            events.push_back(text);
        });
    ASSERT_TRUE(interest.ok());
    auto terminated =
        (*port)->add_matching_notification(MatchEvent::Terminated, kMouseClass, [&](const Service& service) {
            events.push_back("terminated " + std::to_string(service.registry_id));
        });
    auto first_match =
        (*port)->add_matching_notification(MatchEvent::FirstMatch, kMouseClass, [&](const Service& service) {
            events.push_back("matched " + std::to_string(service.registry_id));
        });
    ASSERT_TRUE(terminated.ok() && first_match.ok());
    // Nothing has terminated yet, so Terminated hands over no services, while FirstMatch hands
    // over the mouse already published.
    EXPECT_TRUE(terminated->existing.empty());
    EXPECT_THAT(first_match->existing, ElementsAre(Service{0x1000, kMouseClass}));

    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());
    // Each command produces notices on the port's socket. notify sends the mice-changed message
    // with argument 9, message sends the given type and argument, terminate removes the mouse, and
    // publish adds a new service.
    simctl({"notify", std::to_string(driverapi::kCodeMiceChanged), "9"});
    simctl({"message", "0x12345678", "0x1122334455667788"});
    simctl({"terminate"});
    simctl({"publish"});
    // The notices wait until the loop runs.
    EXPECT_TRUE(events.empty());
    loop.run_pending();
    char mice_changed[64];
    std::snprintf(mice_changed, sizeof mice_changed, "interest 1000 0x%x 9",
                  driverapi::driver_message(driverapi::kCodeMiceChanged));
    // Interest lines print the registry id in hex and matching lines print it in decimal, so
    // 0x1000 appears as 1000 and as 4096, and the published service 0x1001 appears as 4097. The
    // argument 0x1122334455667788 prints as 1234605616436508552. Terminate first reaches the
    // interest callback with type 0xe0000010 and argument 0, then the Terminated match.
    EXPECT_THAT(events, ElementsAre(std::string(mice_changed), "interest 1000 0x12345678 1234605616436508552",
                                    "interest 1000 0xe0000010 0", "terminated 4096", "matched 4097"));

    // Ending the matching subscriptions stops them in the host as well.
    first_match->subscription.reset();
    terminated->subscription.reset();
    // The daemon's dump shows a single port line, and its delivered count of 5 matches the five
    // events above.
    const auto lines = daemon.dump();
    ASSERT_EQ(corvane::test::dump_lines_starting(lines, "port ").size(), 1u);
    EXPECT_THAT(corvane::test::dump_lines_starting(lines, "port ")[0],
                HasSubstr("subscriptions 0, delivered 5"));
    source->remove();
    // After the source is removed, the loop has none left.
    EXPECT_EQ(loop.source_count(), 0u);
}

TEST_F(SocketBackendTest, NoticesMetDuringASubscriptionWaitForTheLoop) {
    auto port = master->create_notification_port();
    ASSERT_TRUE(port.ok());
    int first = 0;
    auto interest = (*port)->add_interest_notification(Service{0x1000, kMouseClass},
                                                       [&](const Service&, uint32_t, uint64_t) { ++first; });
    ASSERT_TRUE(interest.ok());
    // The notice reaches the port's socket after the first registration and before the second
    // request.
    simctl({"notify", "1"});
    // This request's reply comes after the notice on the same socket.
    int second = 0;
    auto another = (*port)->add_interest_notification(Service{0x1000, kMouseClass},
                                                      [&](const Service&, uint32_t, uint64_t) { ++second; });
    ASSERT_TRUE(another.ok());
    EXPECT_EQ(first, 0);
    // While the second registration waited for its reply, it read the notice and queued it instead
    // of running a callback. Dispatch then delivers it only to the first subscription, because the
    // second did not exist when the notice was sent.
    EXPECT_EQ((*port)->dispatch(), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(SocketBackendTest, GoneHostFailsEveryObject) {
    auto client = open_mouse();
    auto port = master->create_notification_port();
    ASSERT_TRUE(client && port.ok());
    // Stops the daemon while the client and the port are still open.
    daemon.stop();
    const uint64_t size[] = {4096};
    EXPECT_EQ(client->call_scalar_method(0, size, 1).code, kIOReturnNotOpen);
    // A second call gives NotOpen again, so the failure persists on the client.
    EXPECT_EQ(client->call_scalar_method(0, size, 1).code, kIOReturnNotOpen);
    EXPECT_EQ(master->matching_services(kMouseClass).code(), kIOReturnNotOpen);
    (*port)->dispatch();
    // After a dispatch, the port reports itself disconnected.
    EXPECT_FALSE((*port)->connected());
    // A new master port finds no daemon and fails with NotFound.
    EXPECT_EQ(services->master_port().code(), kIOReturnNotFound);
}

TEST(SocketBackend, HostOfAnotherUserIsRefused) {
    // Only root can run a host as somebody else; the check is what matters, so it runs where it can.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a host as another user";
    test::PrivateRoot root;
    // Gives group and others search permission only, so the child running as another user can pass
    // through the private directory.
    std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::others_exec |
                                                  std::filesystem::perms::group_exec);
    // root.root() gets every permission bit, so its mode does not stop the child running as
    // another user.
    std::filesystem::permissions(root.root(), std::filesystem::perms::all);
    // Flushes stdio buffers before fork so buffered output is not written by both processes.
    std::fflush(nullptr);
    int ready[2];
    // The child reports through this pipe whether its listener came up.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A listener run by nobody, where the driver host would be.
        close(ready[0]);
        // The group is changed first because, once setuid drops root, setgid is no longer
        // permitted. Exiting with 1 closes the pipe with no byte written, which fails the parent's
        // read.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        // Mode 0666 lets the parent connect to a socket owned by the child's user.
        auto listener = listen_seqpacket(test::SimDriver::registry_socket(), 0666);
        const char status = listener.ok() ? 'y' : 'n';
        [[maybe_unused]] ssize_t written = write(ready[1], &status, 1);
        // Waits here until the parent kills it.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char status = 0;
    // Blocks until the child reports. A child that exited early makes the read return 0, which
    // fails here.
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'y');
    // The result is kept, then the child is killed and reaped before any expectation, so the
    // process does not outlive the test.
    auto refused = make_socket_driver_services()->master_port();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(refused.code(), kIOReturnNotPrivileged);
    EXPECT_THAT(refused.error().context(), HasSubstr("is served by user 65534"));
}

TEST(SocketBackend, HostOfAnotherProtocolVersionIsRefusedNamingBoth) {
    test::PrivateRoot root;
    // Creates the listener before fork, so the socket exists when the parent connects.
    auto listener = listen_seqpacket(test::SimDriver::registry_socket(), 0666);
    ASSERT_TRUE(listener.ok());
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A host one version ahead: it answers the greeting with its own version and closes.
        // The listener does not block: wait for the client before accepting it.
        pollfd waiting{listener->get(), POLLIN, 0};
        // Waits up to 10000 ms for the parent's connection.
        if (poll(&waiting, 1, 10000) != 1)
            _exit(1);
        const int client = accept(listener->get(), nullptr, nullptr);
        char greeting[64];
        // The greeting is read only to consume it; its contents are not checked.
        if (client < 0 || read(client, greeting, sizeof greeting) <= 0)
            _exit(1);
        // Answers with version 2 and Unsupported. The exit status is 0 only if the whole reply was
        // written.
        const auto refusal = wire::encode(wire::HelloReply{wire::kMagic, 2, kIOReturnUnsupported});
        _exit(write(client, refusal.data(), refusal.size()) == static_cast<ssize_t>(refusal.size()) ? 0 : 1);
    }
    auto refused = make_socket_driver_services()->master_port();
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 shows the child accepted, read and answered in full.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(refused.code(), kIOReturnUnsupported);
    // The error names the socket path, the host's version 2 and the client's version 1.
    EXPECT_EQ(refused.error().context(), "the driver host at " + test::SimDriver::registry_socket().string() +
                                             " speaks protocol version 2; this program speaks 1");
}

} // namespace
} // namespace corvane::iokit
