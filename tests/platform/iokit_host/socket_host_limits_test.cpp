// The driver host's limits, in process on a manual clock: clients per user, the places kept for root and
// the active user, the handshake deadline, and the pause of a listener whose accept runs out of
// descriptors.
#include "loop_fixture.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit/wire_protocol.h"
#include "platform/iokit_host/socket_host.h"
#include "platform/runloop/accept_backoff.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::iokit_host {
namespace {

namespace wire = iokit::wire;
using base::UniqueFd;
using ::testing::HasSubstr;

class SocketHostLimitsTest : public runloop::test::LoopTest {
protected:
    void SetUp() override {
        // Other users reach the socket through the test's folder.
        ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
        auto created = SocketHost::create(loop, registry, folder.path() / "run/iokit.sock",
                                          [this](const std::string& line) { log.push_back(line); });
        ASSERT_TRUE(created.ok()) << created.error().context();
        host = std::move(*created);
        host->set_trust_check([](uid_t uid) { return uid == kActiveUser; });
    }
    void TearDown() override {
        clients.clear();
        host.reset();
        LoopTest::TearDown();
    }

    // Connects `count` sockets as `uid` (its effective uid for the connect) and lets the host accept them.
    void connect_as(uid_t uid, std::size_t count) {
        for (std::size_t made = 0; made < count; ++made) {
            ASSERT_EQ(seteuid(uid), 0);
            UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, host->socket_path().c_str());
            const int connected =
                connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ASSERT_EQ(seteuid(0), 0);
            ASSERT_EQ(connected, 0) << std::strerror(errno);
            clients.push_back(std::move(socket));
            loop.run_pending();
        }
    }
    // Whether the host closed a client's socket.
    static bool closed_by_host(const UniqueFd& socket) {
        char byte;
        return recv(socket.get(), &byte, 1, MSG_DONTWAIT) == 0;
    }

    static constexpr uid_t kActiveUser = 4242;
    test::TempDir folder;
    ServiceRegistry registry;
    std::unique_ptr<SocketHost> host;
    std::vector<std::string> log;
    std::vector<UniqueFd> clients;
};

TEST_F(SocketHostLimitsTest, OneUserCannotKeepOthersOut) {
    // 256 idle connections of nobody: 32 are kept, the others closed at once.
    connect_as(65534, 256);
    EXPECT_EQ(host->client_count(), kMaxClientsPerUid);
    EXPECT_EQ(host->counters().refused_per_uid, 256 - kMaxClientsPerUid);
    EXPECT_TRUE(closed_by_host(clients.back()));
    EXPECT_FALSE(closed_by_host(clients.front()));
    // Logged at 1, 2, 4 ... 128 refusals: 8 lines for 224.
    EXPECT_EQ(log.size(), 8u);
    EXPECT_THAT(log.front(),
                HasSubstr("uid 65534: its user has as many clients as one user may (1 refused so)"));

    // Another user still connects.
    connect_as(1000, 3);
    EXPECT_EQ(host->client_count(), kMaxClientsPerUid + 3);

    // Many users fill every place but the reserved ones; then only root and the active user get in.
    for (uid_t uid = 2000; host->client_count() < kMaxClients - kReservedClients; ++uid)
        connect_as(uid, std::min<std::size_t>(kMaxClientsPerUid,
                                              kMaxClients - kReservedClients - host->client_count()));
    connect_as(3000, 1);
    EXPECT_TRUE(closed_by_host(clients.back()));
    EXPECT_EQ(host->counters().refused_full, 1u);
    connect_as(kActiveUser, 2);
    connect_as(0, 1);
    EXPECT_EQ(host->client_count(), kMaxClients - kReservedClients + 3);
    EXPECT_FALSE(closed_by_host(clients.back()));
}

TEST_F(SocketHostLimitsTest, AClientThatDoesNotFinishItsHandshakeIsDroppedAfterTwoSeconds) {
    connect_as(65534, 3);
    ASSERT_EQ(host->client_count(), 3u);
    // The first says Hello as a registry client; the second asks for a connection and never opens it.
    ASSERT_TRUE(
        iokit::send_frame(clients[0].get(),
                          wire::encode(wire::Hello{wire::kMagic, wire::kVersion, wire::Role::Registry}), -1,
                          iokit::Wait::Block)
            .ok());
    ASSERT_TRUE(
        iokit::send_frame(clients[1].get(),
                          wire::encode(wire::Hello{wire::kMagic, wire::kVersion, wire::Role::Connection}), -1,
                          iokit::Wait::Block)
            .ok());
    loop.run_pending();
    runloop::advance_and_run(loop, clock, kHandshakeTime - std::chrono::milliseconds(1));
    EXPECT_EQ(host->client_count(), 3u);
    runloop::advance_and_run(loop, clock, std::chrono::milliseconds(1));
    EXPECT_EQ(host->client_count(), 1u);
    EXPECT_EQ(host->counters().handshakes_late, 2u);
    EXPECT_FALSE(closed_by_host(clients[0])) << "a finished handshake stays";
    EXPECT_TRUE(closed_by_host(clients[2]));
    EXPECT_THAT(log.back(), HasSubstr("it did not finish its handshake in time"));
    runloop::advance_and_run(loop, clock, std::chrono::seconds(10));
    EXPECT_EQ(host->client_count(), 1u);
}

TEST_F(SocketHostLimitsTest, AcceptShortOfDescriptorsPausesTheListenerWithAGrowingDelay) {
    runloop::test::Pipe pipe;
    int accepted = 0;
    auto watch = loop.add_fd(pipe.read_fd(), runloop::FdEvents::Readable, [&](runloop::FdEvents) {
        char byte;
        accepted += static_cast<int>(read(pipe.read_fd(), &byte, 1));
    });
    ASSERT_TRUE(watch.ok());
    std::vector<std::string> lines;
    runloop::AcceptBackoff backoff(loop, *watch, [&](const std::string& line) { lines.push_back(line); });

    std::vector<long> pauses;
    for (int failure = 0; failure < 9; ++failure) {
        ASSERT_EQ(write(pipe.write_fd(), "x", 1), 1); // a client waiting in the backlog
        backoff.failed(EMFILE, "accept failed");
        backoff.failed(EMFILE, "accept failed"); // while paused: nothing more
        EXPECT_TRUE(backoff.paused());
        const int before = accepted;
        loop.run_pending();
        EXPECT_EQ(accepted, before) << "paused";
        long waited = 0;
        while (backoff.paused()) {
            runloop::advance_and_run(loop, clock, std::chrono::milliseconds(1));
            ++waited;
        }
        pauses.push_back(waited);
        loop.run_pending();
        EXPECT_GT(accepted, before) << "listening again";
    }
    EXPECT_EQ(pauses, (std::vector<long>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
    ASSERT_EQ(lines.size(), 9u) << "one line per pause";
    EXPECT_EQ(lines.front(), "accept failed: Too many open files; not accepting for 10 ms");
    backoff.succeeded();
    EXPECT_EQ(backoff.next_delay(), runloop::AcceptBackoff::kFirstDelay);
    EXPECT_TRUE(runloop::AcceptBackoff::is_shortage(ENFILE));
    EXPECT_FALSE(runloop::AcceptBackoff::is_shortage(ECONNABORTED));
}

} // namespace
} // namespace corvane::iokit_host
