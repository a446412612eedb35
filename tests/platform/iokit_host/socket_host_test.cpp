// The driver host's socket side, spoken to byte by byte, against a corvane-simdriverd of the test's own.
#include "driverapi/driver_channel.h"
#include "driverapi/transfer_block.h"
#include "loop_fixture.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit/socket_backend.h"
#include "platform/iokit/wire_protocol.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>

namespace corvane::iokit_host {
namespace {

namespace wire = iokit::wire;
using base::UniqueFd;
using ::testing::HasSubstr;

// Each test starts its own SimDriver daemon under a private root and talks to its registry socket
// frame by frame, checking replies, the daemon's log and its dump counters.
class SocketHostTest : public ::testing::Test {
protected:
    // Stops the test early with the daemon's own failure text if it did not start.
    void SetUp() override { ASSERT_TRUE(daemon.running()) << daemon.failure(); }

    base::UniqueFd raw_socket() {
        // Connects without any handshake; each test sends its Hello itself, right or wrong.
        auto socket = iokit::connect_seqpacket(test::SimDriver::registry_socket(), std::chrono::seconds(10));
        EXPECT_TRUE(socket.ok());
        return socket.ok() ? std::move(*socket) : base::UniqueFd();
    }
    // When `fd` is not -1 it is sent along with the frame; the "an fd" case uses this to send the
    // socket's own descriptor.
    static void send(const base::UniqueFd& socket, const std::vector<uint8_t>& frame, int fd = -1) {
        EXPECT_TRUE(iokit::send_frame(socket.get(), frame, fd, iokit::Wait::Block).ok());
    }
    // The next frame, or nothing once the host has closed the socket.
    static std::optional<std::vector<uint8_t>> next(const base::UniqueFd& socket) {
        // Any failure to receive, including the host closing the socket, is returned as nullopt,
        // so tests can check for a close with `EXPECT_FALSE(next(...))`.
        auto frame = iokit::receive_frame(socket.get(), wire::kMaxFrameBytes, iokit::Wait::Block);
        if (!frame.ok())
            return std::nullopt;
        return (*frame)->bytes;
    }
    // Defaults give a well-formed Hello; tests pass another version, magic or role to break it.
    static std::vector<uint8_t> hello(wire::Role role, uint16_t version = wire::kVersion,
                                      uint32_t magic = wire::kMagic) {
        return wire::encode(wire::Hello{magic, version, role});
    }

    runloop::test::Watchdog watchdog;
    test::PrivateRoot root;
    test::SimDriver daemon{root.path() / "simdriverd.log"};
};

TEST_F(SocketHostTest, OtherProtocolVersionIsToldTheHostsVersion) {
    base::UniqueFd socket = raw_socket();
    // Version 2 against a host speaking 1.
    send(socket, hello(wire::Role::Registry, 2));
    auto reply = next(socket);
    ASSERT_TRUE(reply);
    auto decoded = wire::decode_client_bound(*reply);
    ASSERT_TRUE(decoded.ok());
    const auto& refusal = std::get<wire::HelloReply>(*decoded);
    EXPECT_EQ(refusal.magic, wire::kMagic);
    // The refusal carries the host's own version and kIOReturnUnsupported, so a client can tell
    // which version to speak.
    EXPECT_EQ(refusal.version, 1);
    EXPECT_EQ(refusal.code, iokit::kIOReturnUnsupported);
    EXPECT_FALSE(next(socket)) << "then the host closes";
    EXPECT_THAT(daemon.log(), HasSubstr("): it speaks protocol version 2, this host speaks 1\n"));
    // A version mismatch is counted under refused versions, separate from the dropped counter used
    // for protocol breaches.
    EXPECT_EQ(test::dump_counter(daemon.dump(), "refused versions"), 1u);
}

TEST_F(SocketHostTest, ClientBreakingTheProtocolIsDroppedAndTheRestServed) {
    // A client that has done nothing wrong yet, with an open connection and areas.
    auto services = iokit::make_socket_driver_services();
    // A well-behaved client opened through the socket backend before any bad client connects. At
    // the end it must still have a working connection.
    driverapi::DriverChannel bystander(*services);
    ASSERT_EQ(bystander.ConnectToDriver(), 1);

    wire::CallMethod call;
    call.scalars = {65536};
    call.scalar_output_count = 1;
    std::vector<uint8_t> oversized(wire::kMaxFrameBytes + 10, 0);
    struct Case {
        const char* what;
        // Every frame before the last must be answered, which proves the host accepted it; only
        // the last one breaks the protocol.
        std::vector<std::vector<uint8_t>> frames; // the last one breaks the protocol
        const char* reason;
        bool with_fd = false;
    };
    const Case cases[] = {
        {"garbage first", {{0x99, 0x00, 0x00, 0x00}}, "unknown message kind 153"},
        {"a request before Hello", {wire::encode(wire::GetService{})}, "GetService before Hello"},
        {"another program", {hello(wire::Role::Registry, 1, 0x12345678)}, "not a driver-services client"},
        {"an unknown role", {hello(static_cast<wire::Role>(9))}, "unknown role 9"},
        {"a method on a registry socket",
         {hello(wire::Role::Registry), wire::encode(call)},
         "CallMethod on a registry socket"},
        {"matching on a connection",
         {hello(wire::Role::Connection), wire::encode(wire::MatchServices{"x"})},
         "MatchServices on a connection socket"},
        {"a method before opening",
         {hello(wire::Role::Connection), wire::encode(call)},
         "CallMethod before OpenService"},
        {"opening twice",
         {hello(wire::Role::Connection), wire::encode(wire::OpenService{0x1000, 0}),
          wire::encode(wire::OpenService{0x1000, 0})},
         "OpenService out of turn"},
        {"Hello twice",
         {hello(wire::Role::NotificationPort), hello(wire::Role::NotificationPort)},
         "Hello on a notification port socket"},
        {"a cut frame",
         {hello(wire::Role::Registry), {0x10, 0x00, 0x00, 0x00, 0x05}},
         "MatchServices: the frame ends early"},
        {"an oversized frame", {hello(wire::Role::Registry), oversized}, "a frame longer than"},
        {"an fd",
         {hello(wire::Role::Registry), wire::encode(wire::MatchServices{"x"})},
         "it sent an fd",
         true},
    };
    int dropped = 0;
    for (const Case& test : cases) {
        base::UniqueFd socket = raw_socket();
        for (std::size_t index = 0; index < test.frames.size(); ++index) {
            const bool last = index + 1 == test.frames.size();
            // In the fd case the socket's own descriptor goes with the last frame.
            send(socket, test.frames[index], last && test.with_fd ? socket.get() : -1);
            if (!last) {
                ASSERT_TRUE(next(socket)) << test.what << ": frame " << index << " is answered";
            }
        }
        // After the breach the host closes the socket without replying.
        EXPECT_FALSE(next(socket)) << test.what << ": the host closes the socket";
        ++dropped;
        // The daemon's log names the reason for each drop.
        EXPECT_THAT(daemon.log(), HasSubstr(test.reason)) << test.what;
    }

    const auto lines = daemon.dump();
    // Every case counts as one drop, and nothing else is counted as a drop.
    EXPECT_EQ(test::dump_counter(lines, "dropped"), static_cast<uint64_t>(dropped));
    // After the drops, the dump lists one connection, the bystander's.
    EXPECT_EQ(test::dump_lines_starting(lines, "connection ").size(), 1u)
        << "the bystander keeps its connection";
    // A transfer through the bystander's shared memory still succeeds, so the drops left the other
    // client's service intact.
    driverapi::tdtransfer_block builder;
    driverapi::TDTransferStartWithRequest(&builder, bystander.in_shmem()->address, bystander.in_shmem()->size,
                                          1);
    driverapi::TDTransferEnd(&builder);
    EXPECT_EQ(bystander.CallDriverTransfer(driverapi::ReplyResize::Allowed, nullptr), 0);
}

TEST_F(SocketHostTest, FailedOpenIsAnsweredAndClosed) {
    base::UniqueFd socket = raw_socket();
    send(socket, hello(wire::Role::Connection));
    ASSERT_TRUE(next(socket));
    // Type 7 is not a user client type the driver accepts.
    send(socket, wire::encode(wire::OpenService{0x1000, 7}));
    auto reply = next(socket);
    ASSERT_TRUE(reply);
    auto decoded = wire::decode_client_bound(*reply);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(std::get<wire::OpenReply>(*decoded).code, iokit::kIOReturnBadArgument);
    // The refusal is answered and then the socket is closed.
    EXPECT_FALSE(next(socket));
    // A refused open does not count as a dropped client.
    EXPECT_EQ(test::dump_counter(daemon.dump(), "dropped"), 0u) << "a refused open is no misbehaviour";
}

} // namespace
} // namespace corvane::iokit_host
