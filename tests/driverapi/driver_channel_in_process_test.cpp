// The channel over the in-process driver-services backend: the same code against the simulated driver
// without a host process.
#include "driverapi/driver_channel.h"
#include "driverapi/transfer_block.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit_host/in_process_backend.h"
#include "simdrivers/simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace corvane::driverapi {
namespace {

// Writes a request block that holds only the code into the request area. It then makes the
// transfer call with the reply area allowed to grow, and returns true when that call returns 0.
bool send_request(DriverChannel& channel, uint32_t code, uint32_t* reply_length) {
    tdtransfer_block builder;
    TDTransferStartWithRequest(&builder, channel.in_shmem()->address, channel.in_shmem()->size, code);
    TDTransferEnd(&builder);
    return channel.CallDriverTransfer(ReplyResize::Allowed, reply_length) == 0;
}

// Two channels over the same services each open their own connection, and their area ids match
// because ids are numbered per connection. After the forced 100000-byte reply, the agent's reply
// area grows from 65536 to 131072 while the pane's stays at 65536. The pane's next reply is 8
// bytes.
TEST(ChannelInProcess, TwoChannelsSideBySide) {
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services(simulation.registry());
    DriverChannel agent(services);
    DriverChannel pane(services);
    ASSERT_EQ(agent.ConnectToDriver(), 1);
    ASSERT_EQ(pane.ConnectToDriver(), 1);
    EXPECT_EQ(simulation.registry().connection_count(), 2u);
    EXPECT_EQ(agent.in_shmem()->id, pane.in_shmem()->id) << "area ids are per connection";

    simulation.faults().force_reply_length(100000);
    uint32_t reply_length = 0;
    ASSERT_TRUE(send_request(agent, 3, &reply_length));
    EXPECT_EQ(reply_length, 100000u);
    EXPECT_EQ(agent.out_shmem()->size, 131072u);
    EXPECT_EQ(pane.out_shmem()->size, 65536u);
    ASSERT_TRUE(send_request(pane, 3, &reply_length));
    EXPECT_EQ(reply_length, 8u);

    pane.DisconnectFromDriver();
    EXPECT_EQ(simulation.registry().connection_count(), 1u);
    EXPECT_EQ(simulation.mouse()->counters().selector_calls[kMyReleaseSharedMemory], 3u);
}

// After the mouse service is terminated and republished, the old connection fails the call with
// 0xe00002d9 and prints that code. An explicit ConnectToDriver then restores requests.
TEST(ChannelInProcess, TerminatedServiceFailsTheCallAndTheNextRequestReconnects) {
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services(simulation.registry());
    DriverChannel channel(services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(simulation.terminate_mouse().ok());
    ASSERT_TRUE(simulation.publish_mouse().ok());
    corvane::test::CapturedStderr errors;
    uint32_t reply_length = 0;
    EXPECT_FALSE(send_request(channel, 3, &reply_length));
    EXPECT_EQ(errors.finish(), "TrackDeck - Driver comm failed with error 0xe00002d9 and output=0\n");
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    EXPECT_TRUE(send_request(channel, 3, &reply_length));
}

// With the host unavailable, ConnectToDriver returns 0 and prints the master-port message.
TEST(ChannelInProcess, UnavailableHostGivesNoMasterPort) {
    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services(simulation.registry());
    services.set_availability(iokit_host::HostAvailability::Unavailable);
    DriverChannel channel(services);
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.ConnectToDriver(), 0);
    EXPECT_EQ(errors.finish(), "Unable to get Master Port\n");
}

// A mouse driver that answers the flattened call with a length word past its reply area.
class OverlongFlattenedDriver final : public iokit_host::ServiceDriver {
public:
    class UserClient final : public iokit_host::UserClientDriver {
    public:
        iokit::MethodResult external_method(const iokit_host::MethodCall& call) override {
            iokit::MethodResult result;
            result.scalars.push_back(0);
            if (call.selector == kTDNewSharedMemory) {
                areas.push_back(iokit_host::SharedArea::create(call.scalars[0], "overlong").value());
                result.scalars[0] = areas.size();
            } else if (call.selector == kTDFlattenedCall) {
                auto reply = areas.at(call.scalars[1] - 1)->bytes();
                const auto past_the_area = static_cast<uint32_t>(reply.size() + 1);
                std::memcpy(reply.data(), &past_the_area, 4);
            }
            return result;
        }
        base::Result<const iokit_host::SharedArea*> map_memory(uint32_t memory_type) override {
            return areas.at(memory_type - 1).get();
        }
        iokit::IOReturn unmap_memory(uint32_t) override { return iokit::kIOReturnSuccess; }
        void describe(std::vector<std::string>&) const override {}
        std::vector<std::unique_ptr<iokit_host::SharedArea>> areas;
    };
    base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
    new_user_client(uint32_t, const iokit_host::PeerCredentials&) override {
        return std::unique_ptr<iokit_host::UserClientDriver>(new UserClient);
    }
    void describe(std::vector<std::string>&) const override {}
};

// A registry holding only this driver. CallToDriver must reject the overlong reply with
// kChannelReplyInvalid and print nothing. It must also leave the data's size and its first value,
// 11, as they were.
TEST(ChannelInProcess, FlattenedReplyLongerThanItsAreaIsNotCopied) {
    iokit_host::ServiceRegistry registry;
    ASSERT_TRUE(registry.publish(kDriverClassName, std::make_shared<OverlongFlattenedDriver>()).ok());
    iokit_host::InProcessDriverServices services(registry);
    DriverChannel channel(services);
    TDFlattenedData data;
    data.write(uint32_t{11});
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.CallToDriver(data), kChannelReplyInvalid);
    EXPECT_EQ(errors.finish(), "");
    EXPECT_EQ(data.getSize(), 8u);
    EXPECT_EQ(data.readULong(), 11u) << "the value is left as it was";
}

} // namespace
} // namespace corvane::driverapi
