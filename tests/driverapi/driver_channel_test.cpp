/*
 * Drives DriverChannel against the simulated driver host that the ChannelTest fixture runs,
 * steering the host with simctl commands and checking both the channel's results and the host's
 * state as printed by daemon.dump(). A connect opens one connection and has selector 0 allocate
 * two 65536-byte areas: in_shmem for requests and out_shmem for replies. A disconnect releases
 * each area through selector 1 and unmaps it. A transfer needs put_request to fill the request
 * area first, then CallDriverTransfer (selector 4), then read_reply to check what the host left in
 * the reply area. Faults and reply shaping given to simctl apply to the calls that follow them.
 */
#include "channel_fixture.h"
#include "driverapi/driver_messages.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/notification_port.h"
#include "platform/runloop/run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace corvane::driverapi {
namespace {

using corvane::test::dump_counter;
using corvane::test::dump_lines_starting;
using test::ChannelTest;
using test::put_request;
using test::read_reply;
using ::testing::HasSubstr;

// The result word the simulated mouse driver puts in a reply for a request code it does not
// handle; codes 99, 4000, 27 and 40 below all get it.
constexpr int kUnknownRequest = -1;
// The exact stderr lines ConnectToDriver prints when finding the service fails and when opening it
// fails, compared whole against CapturedStderr output.
const std::string kServiceNotFound = "Service 'com_corvane_trackdeck_iokit_CorvaneMouseDriver' not found\n";
const std::string kCannotOpen = "Unable to open service 'com_corvane_trackdeck_iokit_CorvaneMouseDriver'\n";

// What the driver fills a forced reply with: the request's contents (code and payload), repeated.
std::vector<uint8_t> expected_filler(uint32_t code, const std::vector<uint8_t>& payload, std::size_t length) {
    std::vector<uint8_t> contents(4);
    std::memcpy(contents.data(), &code, 4);
    contents.insert(contents.end(), payload.begin(), payload.end());
    // Example: code 99 with payload {1, 2, 3} gives seven content bytes, the code's four bytes in
    // host order then 1, 2, 3, so filler[7] is again the code's first byte; callers pass the reply
    // length minus its 8-byte header.
    std::vector<uint8_t> filler(length);
    for (std::size_t index = 0; index < length; ++index)
        filler[index] = contents[index % contents.size()];
    return filler;
}

TEST_F(ChannelTest, ConnectMapsTwoAreasAndASecondConnectTouchesNothing) {
    DriverChannel channel(*services);
    // CapturedStderr collects what the channel prints from here until finish(), so an empty result
    // means the connect path printed nothing.
    corvane::test::CapturedStderr errors;
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(channel.driver_connected());
    ASSERT_NE(channel.in_shmem(), nullptr);
    ASSERT_NE(channel.out_shmem(), nullptr);
    EXPECT_EQ(channel.in_shmem()->size, 65536u);
    EXPECT_EQ(channel.out_shmem()->size, 65536u);
    EXPECT_NE(channel.in_shmem()->id, channel.out_shmem()->id);
    uint8_t* request_address = channel.in_shmem()->address;

    // A second connect on a connected channel still returns 1 and keeps the same mapping; the
    // selector 0 count staying at 2, one per area, shows it allocated nothing new.
    EXPECT_EQ(channel.ConnectToDriver(), 1);
    EXPECT_EQ(channel.in_shmem()->address, request_address);
    const auto lines = daemon.dump();
    EXPECT_EQ(dump_counter(lines, "selector 0"), 2u) << "no new area for a second connect";
    const auto areas = dump_lines_starting(lines, "  area ");
    ASSERT_EQ(areas.size(), 2u);
    // The host numbers areas from 1 in allocation order, which is why a regrown reply area shows
    // up later as area 3.
    EXPECT_EQ(areas[0], "  area 1: 65536 bytes, mapped 1");
    EXPECT_EQ(areas[1], "  area 2: 65536 bytes, mapped 1");
    EXPECT_EQ(dump_lines_starting(lines, "connection ").size(), 1u);
    EXPECT_EQ(errors.finish(), "");
}

TEST_F(ChannelTest, DisconnectTwiceOrBeforeConnectingIsHarmless) {
    DriverChannel channel(*services);
    corvane::test::CapturedStderr errors;
    // Disconnecting before any connect must print nothing and leave the host untouched.
    channel.DisconnectFromDriver();
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    channel.DisconnectFromDriver();
    EXPECT_FALSE(channel.driver_connected());
    EXPECT_EQ(channel.ctd_connect(), nullptr);
    EXPECT_EQ(channel.in_shmem(), nullptr);
    channel.DisconnectFromDriver();
    EXPECT_EQ(errors.finish(), "");
    const auto lines = daemon.dump();
    // Two releases and two unmaps, one per area, show that only the first of the two later
    // disconnects did any work.
    EXPECT_EQ(dump_counter(lines, "selector 1"), 2u);
    EXPECT_EQ(dump_counter(lines, "unmaps"), 2u);
    EXPECT_TRUE(dump_lines_starting(lines, "connection ").empty());
}

TEST_F(ChannelTest, ReplyOfExactlyTheAreaSizeFitsWithoutRepetition) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 99, {1, 2, 3}));
    // reply-length forces the size of the next reply, header included; 65536 is exactly the reply
    // area, so one selector 4 call is enough.
    simctl({"reply-length", "65536"});
    uint32_t reply_length = 0;
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
    EXPECT_EQ(reply_length, 65536u);
    EXPECT_EQ(channel.out_shmem()->size, 65536u);
    EXPECT_EQ(counter("selector 4"), 1u);
    auto reply = read_reply(channel);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, kUnknownRequest);
    // The reply length counts an 8-byte header, so 65536 leaves 65528 bytes of payload.
    EXPECT_EQ(reply->payload, expected_filler(99, {1, 2, 3}, 65536 - 8));
}

TEST_F(ChannelTest, LargeReplyGrowsTheReplyAreaAndRepeatsOnce) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 4000, {0xAA}));
    // 200000 bytes exceed the 65536-byte reply area; with ReplyResize::Allowed the channel deals
    // with this inside the call.
    simctl({"reply-length", "200000"});
    uint32_t reply_length = 0;
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
    EXPECT_EQ(reply_length, 200000u);
    // In every case in this file the reply area becomes the smallest doubling of 65536 that holds
    // the reply, e.g. 65537 gives 131072 and 200000 gives 262144.
    EXPECT_EQ(channel.out_shmem()->size, 262144u);
    const auto lines = daemon.dump();
    // Two selector 4 calls: the host turns the first away as too large, then the channel frees
    // area 2 through selector 1, gets area 3 and repeats the same request.
    EXPECT_EQ(dump_counter(lines, "selector 4"), 2u);
    EXPECT_EQ(dump_counter(lines, "replies too large"), 1u);
    EXPECT_EQ(dump_counter(lines, "selector 1"), 1u) << "the old reply area is released";
    EXPECT_THAT(
        dump_lines_starting(lines, "  area "),
        ::testing::ElementsAre("  area 1: 65536 bytes, mapped 1", "  area 3: 262144 bytes, mapped 1"));
    auto reply = read_reply(channel);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, expected_filler(4000, {0xAA}, 200000 - 8));
}

TEST_F(ChannelTest, UndersizedReplyWithoutResizingGivesMinus10AndTheNeededLength) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 27, {}));
    simctl({"reply-length", "200000"});
    uint32_t reply_length = 0;
    // With NotAllowed the call stops at the first refusal: it writes the needed 200000 into
    // reply_length and leaves the 65536-byte area as it was.
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::NotAllowed, &reply_length), kChannelReplyTooLarge);
    EXPECT_EQ(reply_length, 200000u);
    EXPECT_EQ(channel.out_shmem()->size, 65536u);

    // The caller grows the reply area itself and repeats the same request.
    ASSERT_EQ(channel.ResizeOutputSharedMemory(reply_length), 1);
    EXPECT_EQ(channel.out_shmem()->size, 262144u);
    // The request area still holds the request, so the same call succeeds now without another
    // put_request.
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::NotAllowed, &reply_length), 0);
    EXPECT_EQ(reply_length, 200000u);
    ASSERT_TRUE(read_reply(channel));
}

TEST_F(ChannelTest, FailedSecondAreaClosesTheConnectionAndReleasesTheFirst) {
    // '--call 2' makes only the second selector 0 call fail, so the request area exists and the
    // reply area does not; later calls succeed again, which the final connect relies on.
    simctl({"fail", "selector", "0", "--call", "2"});
    DriverChannel channel(*services);
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.ConnectToDriver(), 0);
    EXPECT_EQ(errors.finish(), "kTDNewSharedMemory failed with result = -536870212\n"
                               "Unable to allocate shared driver memory areas\n");
    EXPECT_FALSE(channel.driver_connected());
    EXPECT_EQ(channel.in_shmem(), nullptr);
    auto lines = daemon.dump();
    EXPECT_TRUE(dump_lines_starting(lines, "connection ").empty());
    // The one area that was allocated is released and unmapped once before the connection closes.
    EXPECT_EQ(dump_counter(lines, "selector 1"), 1u);
    EXPECT_EQ(dump_counter(lines, "unmaps"), 1u);

    // The next attempt connects afresh.
    EXPECT_EQ(channel.ConnectToDriver(), 1);
}

TEST_F(ChannelTest, ConnectFailuresNameTheirStep) {
    struct Case {
        std::vector<std::string> fault;
        std::string errors;
    };
    // A failed match is reported as a missing service whatever code the fault carries; map and
    // selector failures print the code as a signed 32-bit decimal, so '--code 0xe00002bd' prints
    // -536870211.
    const Case cases[] = {
        {{"fail", "match"}, kServiceNotFound},
        {{"fail", "match", "--code", "kIOReturnNoMemory"}, kServiceNotFound},
        {{"fail", "open"}, kCannotOpen},
        {{"fail", "map"},
         "IOConnectMapMemory() failed with result = -536870212\nUnable to allocate shared driver memory "
         "areas\n"},
        {{"fail", "map", "--call", "2", "--code", "0xe00002bd"},
         "IOConnectMapMemory() failed with result = -536870211\nUnable to allocate shared driver memory "
         "areas\n"},
        {{"fail", "selector", "0"},
         "kTDNewSharedMemory failed with result = -536870212\nUnable to allocate shared driver memory "
         "areas\n"},
    };
    // Each case installs one fault, connects a fresh channel, compares the whole stderr, then
    // clears the fault so it cannot leak into the next case.
    for (const Case& test : cases) {
        simctl(test.fault);
        DriverChannel channel(*services);
        corvane::test::CapturedStderr errors;
        EXPECT_EQ(channel.ConnectToDriver(), 0) << test.fault[1];
        EXPECT_EQ(errors.finish(), test.errors) << test.fault[1];
        simctl({"clear"});
    }
    // No case leaves a connection on the host, so each failed connect closed what it had opened.
    EXPECT_TRUE(dump_lines_starting(daemon.dump(), "connection ").empty());
}

TEST_F(ChannelTest, WithoutAServiceTheServiceCannotBeOpened) {
    // With the service terminated, the failure is reported at the open step, not at the match
    // step; publish brings the service back.
    simctl({"terminate"});
    DriverChannel channel(*services);
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.ConnectToDriver(), 0);
    EXPECT_EQ(errors.finish(), kCannotOpen);
    simctl({"publish"});
    EXPECT_EQ(channel.ConnectToDriver(), 1);
}

TEST_F(ChannelTest, WithoutAHostThereIsNoMasterPort) {
    // With the host stopped, each of the three calls below prints the master-port line once, so
    // the two call methods also try to reach the host rather than only checking the flag.
    daemon.stop();
    DriverChannel channel(*services);
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.ConnectToDriver(), 0);
    uint32_t reply_length = 5;
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), kChannelNotConnected);
    EXPECT_EQ(reply_length, 5u);
    TDFlattenedData data;
    EXPECT_EQ(channel.CallToDriver(data), kChannelNotConnected);
    EXPECT_EQ(errors.finish(),
              "Unable to get Master Port\nUnable to get Master Port\nUnable to get Master Port\n");
}

TEST_F(ChannelTest, ReleaseFailuresAreReportedAndTheReleaseGoesOn) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    // Both release steps are set to fail before the disconnect; the unmap failure prints its code
    // in hex and the selector 1 failure in signed decimal, and the channel still ends up
    // disconnected with its connection gone on the host.
    simctl({"fail", "unmap"});
    simctl({"fail", "selector", "1"});
    corvane::test::CapturedStderr errors;
    channel.DisconnectFromDriver();
    EXPECT_EQ(errors.finish(), "TD - IOConnectUnmapMemory() failed with result = e00002bc\n"
                               "TD - kMyReleaseSharedMemory failed with result = -536870212\n");
    EXPECT_FALSE(channel.driver_connected());
    EXPECT_TRUE(dump_lines_starting(daemon.dump(), "connection ").empty());
}

TEST_F(ChannelTest, FailedTransferReturnsTheDriverCodeOnlyWhenItIsNegative) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 11, {}));
    struct Case {
        std::string output;
        int result;
        std::string printed;
    };
    // The channel returns the low 16 bits of the driver's output when, read as a signed 16-bit
    // value, they are negative, and kChannelCallFailed otherwise; e.g. -10005 is 0xFFFFD8EB, whose
    // low half 0xD8EB reads back as -10005, while 0x7fff0000 has a low half of zero.
    const Case cases[] = {
        {"0", kChannelCallFailed, "0"},
        {"-10005", -10005, "-10005"},
        {"-1", -1, "-1"},
        {"-70000", -4464, "-70000"},              // low 16 bits 0xEE90
        {"-65536", kChannelCallFailed, "-65536"}, // low 16 bits zero: never a success
        {"-40000", kChannelCallFailed, "-40000"}, // low 16 bits positive
        {"0x7fff0000", kChannelCallFailed, "2147418112"},
        {"5", kChannelCallFailed, "5"},
    };
    for (const Case& test : cases) {
        // Without --code the injected failure is kIOReturnError, which prints as 0xe00002bc; the
        // printed output is the full 32-bit word in decimal.
        simctl({"fail", "selector", "4", "--output", test.output});
        corvane::test::CapturedStderr errors;
        uint32_t reply_length = 77;
        EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), test.result)
            << test.output;
        EXPECT_EQ(reply_length, 77u) << "a failed call leaves the reply length alone";
        EXPECT_EQ(errors.finish(),
                  "TrackDeck - Driver comm failed with error 0xe00002bc and output=" + test.printed + "\n");
    }
    // With kIOReturnNoMemory injected, printed as 0xe00002bd, the same output rule still decides
    // the result; a null reply_length is accepted.
    simctl({"fail", "selector", "4", "--code", "kIOReturnNoMemory", "--output", "-3"});
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, nullptr), -3);
    EXPECT_EQ(errors.finish(), "TrackDeck - Driver comm failed with error 0xe00002bd and output=-3\n");
    EXPECT_TRUE(channel.driver_connected())
        << "the channel never retries a failed call, nor drops its connection";
}

TEST_F(ChannelTest, DriverRefusesDamagedRequestBlocks) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    struct Case {
        const char* what;
        std::function<void(td_driver_shared_memory&)> damage;
    };
    const Case cases[] = {
        {"a wrong checksum", [](td_driver_shared_memory& area) { area.address[9] ^= 0x01; }},
        {"a changed content byte", [](td_driver_shared_memory& area) { area.address[8] ^= 0x40; }},
        {"a length word past the area",
         [](td_driver_shared_memory& area) {
             const uint32_t length = area.size + 1;
             std::memcpy(area.address, &length, 4);
         }},
        {"a truncated request header",
         [](td_driver_shared_memory& area) {
             const uint32_t length = 9;
             std::memcpy(area.address, &length, 4);
         }},
        {"a length word of 5",
         [](td_driver_shared_memory& area) {
             const uint32_t length = 5;
             std::memcpy(area.address, &length, 4);
         }},
    };
    // Each case writes an intact request with a two-byte payload and then damages it in place,
    // because the damage from the previous case is still in the area.
    for (const Case& test : cases) {
        ASSERT_TRUE(put_request(channel, 11, {0x10, 0x20}));
        test.damage(*channel.in_shmem());
        corvane::test::CapturedStderr errors;
        EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, nullptr), kChannelCallFailed) << test.what;
        // The host refuses each damaged block with the same code and an output of 0, which the
        // channel turns into kChannelCallFailed.
        EXPECT_EQ(errors.finish(), "TrackDeck - Driver comm failed with error 0xe00002c2 and output=0\n")
            << test.what;
    }
    const auto lines = daemon.dump();
    EXPECT_EQ(dump_counter(lines, "refused blocks"), 5u);
    // All five refusals are counted, and none of the blocks reached the mouse driver, whose
    // request counter stays at 0.
    EXPECT_EQ(dump_counter(lines, "mouse driver: requests"), 0u);
}

TEST_F(ChannelTest, ClientRefusesDamagedReplyBlocks) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 40, {}));
    uint32_t reply_length = 0;
    ASSERT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
    // An unknown code with no forced length gets the bare 8-byte header and an empty payload.
    EXPECT_EQ(reply_length, 8u);
    auto reply = read_reply(channel);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, kUnknownRequest);
    EXPECT_TRUE(reply->payload.empty());

    // Each corruption spoils only the next reply; the transfer still returns 0, and it is
    // read_reply's own check that rejects the block.
    for (const char* corruption : {"checksum", "length"}) {
        simctl({"corrupt", corruption});
        ASSERT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0) << corruption;
        EXPECT_FALSE(read_reply(channel)) << corruption;
    }
    // Shaping and corruption combine on one reply, and both are gone for the call after it.
    simctl({"reply-length", "100"});
    simctl({"corrupt", "checksum"});
    ASSERT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
    EXPECT_EQ(reply_length, 100u);
    EXPECT_FALSE(read_reply(channel));
    ASSERT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
    EXPECT_EQ(reply_length, 8u) << "reply shaping lasts one reply";
    EXPECT_TRUE(read_reply(channel));
}

TEST_F(ChannelTest, TwoChannelsExchangeBlocksOfManySizes) {
    DriverChannel agent(*services);
    DriverChannel pane(*services);
    ASSERT_EQ(agent.ConnectToDriver(), 1);
    ASSERT_EQ(pane.ConnectToDriver(), 1);
    EXPECT_NE(agent.in_shmem()->address, pane.in_shmem()->address);

    struct Exchange {
        std::size_t payload;
        uint32_t reply;
        uint32_t reply_area;
    };
    // The sizes sit on boundaries: payload 65526 plus the 10 further bytes the request area needs
    // fills 65536 exactly, 65527 forces the request area to grow, and replies of 65536, 65537 and
    // 262144 land at or just past an area size.
    const Exchange exchanges[] = {
        {0, 8, 65536},          {100, 4096, 65536},       {65526, 65536, 65536},
        {65527, 65537, 131072}, {150000, 200000, 262144}, {3, 262144, 262144},
    };
    // turn changes on each of the twelve calls, so every request has its own code and payload
    // bytes, and a reply built from an earlier request would not match.
    int turn = 0;
    for (const Exchange& exchange : exchanges) {
        for (DriverChannel* channel : {&agent, &pane}) {
            std::vector<uint8_t> payload(exchange.payload);
            for (std::size_t index = 0; index < payload.size(); ++index)
                payload[index] = static_cast<uint8_t>(index * 7 + turn);
            const uint32_t code = 1000 + static_cast<uint32_t>(turn++);
            ASSERT_TRUE(put_request(*channel, code, payload));
            EXPECT_GE(channel->in_shmem()->size, exchange.payload + 10);
            // The forced length is set again before each call because it lasts one reply.
            simctl({"reply-length", std::to_string(exchange.reply)});
            uint32_t reply_length = 0;
            ASSERT_EQ(channel->CallDriverTransfer(ReplyResize::Allowed, &reply_length), 0);
            EXPECT_EQ(reply_length, exchange.reply);
            EXPECT_EQ(channel->out_shmem()->size, exchange.reply_area);
            auto reply = read_reply(*channel);
            ASSERT_TRUE(reply) << exchange.payload << " / " << exchange.reply;
            EXPECT_EQ(reply->result, kUnknownRequest);
            EXPECT_EQ(reply->payload, expected_filler(code, payload, exchange.reply - 8))
                << exchange.payload << " / " << exchange.reply;
        }
    }
    const auto lines = daemon.dump();
    EXPECT_EQ(dump_lines_starting(lines, "connection ").size(), 2u);
    // Four area lines for two connections: each regrowth replaced an area and did not add one.
    EXPECT_EQ(dump_lines_starting(lines, "  area ").size(), 4u) << "each channel holds its own two areas";
    EXPECT_EQ(dump_counter(lines, "refused blocks"), 0u);
}

TEST_F(ChannelTest, FlattenedCallReplacesTheValueWithTheReply) {
    DriverChannel channel(*services);
    TDFlattenedData data;
    // Request code 40 followed by a 16-bit value; no ConnectToDriver call comes first.
    data.write(uint32_t{40});
    data.write(int16_t{7});
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.CallToDriver(data), 0);
    // The value now holds the reply: its 4-byte length word plus the 2-byte result -1 for an
    // unknown code.
    EXPECT_EQ(data.getSize(), 6u);
    EXPECT_EQ(data.readShort(), kUnknownRequest);

    simctl({"fail", "selector", "2"});
    TDFlattenedData again;
    again.write(uint32_t{40});
    EXPECT_EQ(channel.CallToDriver(again), iokit::kIOReturnError);
    // The size is still 8, the length word plus the request code.
    EXPECT_EQ(again.getSize(), 8u) << "a failed call leaves the value alone";

    TDFlattenedData large;
    large.write(std::vector<uint8_t>(65536, 1));
    // 65536 bytes plus the 4-byte length word exceed 64K, so the channel refuses without calling
    // the host, and the selector 2 count stays at the two earlier calls.
    EXPECT_EQ(channel.CallToDriver(large), kChannelCallFailed);
    EXPECT_EQ(errors.finish(), "TDBackGroundApp: Driver comm failed with error 0xe00002bc\n"
                               "Driver communication larger than 64K\n");
    EXPECT_EQ(counter("selector 2"), 2u);
}

TEST_F(ChannelTest, ChannelReconnectsAfterTheHostClosedItsConnection) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    // Terminating and republishing the service makes the host close this channel's connection; the
    // channel only finds out on its next call.
    simctl({"terminate"});
    simctl({"publish"});
    ASSERT_TRUE(put_request(channel, 5, {}));
    corvane::test::CapturedStderr errors;
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, nullptr), kChannelCallFailed);
    EXPECT_EQ(errors.finish(), "TrackDeck - Driver comm failed with error 0xe00002cd and output=0\n");
    // After that failure the channel counts itself disconnected, and it takes an explicit
    // ConnectToDriver plus a freshly written request before a transfer works again.
    EXPECT_FALSE(channel.driver_connected());
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    ASSERT_TRUE(put_request(channel, 5, {}));
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, nullptr), 0);
}

TEST_F(ChannelTest, NotificationsReachTheRunLoopNeverAMethodCall) {
    DriverChannel channel(*services);
    ASSERT_EQ(channel.ConnectToDriver(), 1);
    // The connection exposes the service it opened, which must carry the mouse driver's class
    // name.
    auto service = channel.ctd_connect()->service();
    ASSERT_TRUE(service.ok());
    EXPECT_EQ(service->class_name, kDriverClassName);
    auto master = services->master_port();
    ASSERT_TRUE(master.ok());
    auto port = (*master)->create_notification_port();
    ASSERT_TRUE(port.ok());
    std::vector<std::pair<uint32_t, uint64_t>> received;
    // The callback records each interest notification as its message word and argument.
    auto subscription = (*port)->add_interest_notification(
        *service, [&](const iokit::Service&, uint32_t type, uint64_t argument) {
            received.emplace_back(type, argument);
        });
    ASSERT_TRUE(subscription.ok());
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    auto source = (*port)->add_to_run_loop(loop);
    ASSERT_TRUE(source.ok());

    // Two notifications are queued on the host before the method call: a user identity with
    // argument 501, then events queued with none.
    simctl({"notify", std::to_string(kCodeUserIdentity), "501"});
    simctl({"notify", std::to_string(kCodeEventsQueued)});
    ASSERT_TRUE(put_request(channel, 28, {}));
    EXPECT_EQ(channel.CallDriverTransfer(ReplyResize::Allowed, nullptr), 0);
    // They reach the callback only when the run loop runs its pending sources, in the order they
    // were sent, each code arriving as its driver_message word.
    EXPECT_TRUE(received.empty()) << "nothing is delivered during a method call";
    loop.run_pending();
    EXPECT_THAT(received,
                ::testing::ElementsAre(std::pair<uint32_t, uint64_t>{driver_message(kCodeUserIdentity), 501},
                                       std::pair<uint32_t, uint64_t>{driver_message(kCodeEventsQueued), 0}));
    source->remove();
    // Removing the source leaves the loop with no sources.
    EXPECT_EQ(loop.source_count(), 0u);
}

// A client that dies without disconnecting: the host frees its connection and areas.
TEST_F(ChannelTest, DeadClientProcessFreesItsAreas) {
    // The pipe lets the child report whether its connect worked before the parent inspects the
    // host.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // The child builds its own services, so the connection belongs to the child's process, as
        // the pid on the connection line then shows.
        auto child_services = iokit::make_socket_driver_services();
        DriverChannel channel(*child_services);
        const char status = channel.ConnectToDriver() == 1 ? 'y' : 'n';
        [[maybe_unused]] ssize_t written = write(ready[1], &status, 1);
        // The child holds its connection and waits until the parent kills it, never returning into
        // the test framework.
        for (;;)
            pause();
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    ASSERT_EQ(status, 'y');
    auto lines = daemon.dump();
    const auto connections = dump_lines_starting(lines, "connection ");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_THAT(connections[0], HasSubstr("pid " + std::to_string(child) + " "));
    EXPECT_EQ(dump_lines_starting(lines, "  area ").size(), 2u);

    // SIGKILL gives the child no chance to disconnect; waitpid reaps it before the host is polled.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The host reads the closed sockets before the next control command it accepts; a few tries cover a
    // loaded machine.
    for (int tries = 0; tries < 100; ++tries) {
        lines = daemon.dump();
        if (dump_lines_starting(lines, "connection ").empty())
            break;
        // Up to 100 tries 10 ms apart, about a second, stopping as soon as the connection line is
        // gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(dump_lines_starting(lines, "connection ").empty());
    EXPECT_TRUE(dump_lines_starting(lines, "  area ").empty());
}

} // namespace
} // namespace corvane::driverapi
