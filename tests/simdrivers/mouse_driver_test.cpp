// The mouse driver model on heap areas, without any host.
#include "driverapi/transfer_block.h"
#include "simdrivers/mouse_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace corvane::simdrivers {
namespace {

using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNoResources;
using iokit::kIOReturnNoSpace;
using iokit::kIOReturnSuccess;
using iokit::kIOReturnUnsupported;
using iokit::MethodResult;

// Builds the driver model with no host: a FaultPlan given to the MouseDriver, heap-backed areas,
// and one MouseConnection with default peer credentials. Declaration order matters, because
// `driver` is built from `faults` and `connection` from `driver` and `allocator`.
class MouseModelTest : public ::testing::Test {
protected:
    // Sends one selector call straight to external_method. By default it asks for one scalar
    // output and no structure bytes, the counts that the area and transfer selectors accept.
    MethodResult call(uint32_t selector, std::vector<uint64_t> scalars, uint32_t outputs = 1,
                      std::size_t structure = 0) {
        SelectorCall request;
        request.selector = selector;
        request.scalars = scalars;
        request.scalar_output_count = outputs;
        request.structure_bytes = structure;
        return connection.external_method(request);
    }
    // Returns the new area's id, which comes back as scalar 0; ids start at 1.
    uint32_t new_area(uint64_t size) {
        MethodResult result = call(kSelectorNewArea, {size});
        EXPECT_EQ(result.code, kIOReturnSuccess);
        return static_cast<uint32_t>(result.scalar(0));
    }
    // `id` must name a live area, since value() is taken without a check.
    std::span<uint8_t> bytes(uint32_t id) { return connection.map(id).value()->bytes(); }
    // Builds a transfer block for `code` directly inside the area, and fails the test if the block
    // would not fit.
    void write_request(uint32_t id, uint32_t code, const std::vector<uint8_t>& payload) {
        auto area = bytes(id);
        driverapi::tdtransfer_block builder;
        driverapi::TDTransferStartWithRequest(&builder, area.data(), static_cast<uint32_t>(area.size()),
                                              code);
        driverapi::TDTransferAdd(&builder, payload.data(), static_cast<uint32_t>(payload.size()));
        ASSERT_LE(driverapi::TDTransferEnd(&builder), area.size());
    }

    FaultPlan faults;
    MouseDriver driver{faults};
    HeapAreaAllocator allocator;
    MouseConnection connection{driver, allocator, iokit::PeerCredentials{}};
};

TEST_F(MouseModelTest, AreasComeInPagesWithinLimits) {
    // A 1-byte request still gets a whole 4096-byte page; 65536, a multiple of the page size,
    // keeps its size.
    EXPECT_EQ(new_area(1), 1u);
    EXPECT_EQ(bytes(1).size(), 4096u);
    EXPECT_EQ(new_area(65536), 2u);
    EXPECT_EQ(bytes(2).size(), 65536u);
    // Zero and anything above kMaxAreaSize are refused.
    EXPECT_EQ(call(kSelectorNewArea, {0}).code, kIOReturnBadArgument);
    EXPECT_EQ(call(kSelectorNewArea, {kMaxAreaSize + 1}).code, kIOReturnBadArgument);
    // Fills the connection up to kMaxAreasPerConnection areas; one more is refused with
    // kIOReturnNoResources.
    for (std::size_t count = connection.area_count(); count < kMaxAreasPerConnection; ++count)
        new_area(4096);
    EXPECT_EQ(call(kSelectorNewArea, {4096}).code, kIOReturnNoResources);

    // Releasing area 2 a second time fails, and a released id can no longer be mapped.
    EXPECT_EQ(call(kSelectorReleaseArea, {2}).code, kIOReturnSuccess);
    EXPECT_EQ(call(kSelectorReleaseArea, {2}).code, kIOReturnBadArgument);
    EXPECT_EQ(connection.map(2).code(), kIOReturnBadArgument);
    // Ids 1 to kMaxAreasPerConnection are taken by now, and the slot freed by area 2 gives a fresh
    // id, kMaxAreasPerConnection + 1.
    EXPECT_EQ(new_area(4096), kMaxAreasPerConnection + 1) << "ids are not reused";
}

TEST_F(MouseModelTest, EverySelectorChecksItsCounts) {
    new_area(4096);
    new_area(4096);
    struct Case {
        uint32_t selector;
        std::vector<uint64_t> scalars;
        uint32_t outputs;
        std::size_t structure;
        iokit::IOReturn code;
    };
    // Each row gets one count wrong: the number of scalars, zero scalar outputs, or 4 structure
    // bytes. Selectors 3 and 5 are unsupported.
    const Case cases[] = {
        {kSelectorNewArea, {}, 1, 0, kIOReturnBadArgument},
        {kSelectorNewArea, {4096, 1}, 1, 0, kIOReturnBadArgument},
        {kSelectorNewArea, {4096}, 0, 0, kIOReturnBadArgument},
        {kSelectorNewArea, {4096}, 1, 4, kIOReturnBadArgument},
        {kSelectorReleaseArea, {1, 2}, 1, 0, kIOReturnBadArgument},
        {kSelectorTransferCall, {1}, 1, 0, kIOReturnBadArgument},
        {kSelectorTransferCall, {1, 1}, 1, 0, kIOReturnBadArgument},
        {kSelectorTransferCall, {1, 9}, 1, 0, kIOReturnBadArgument},
        {kSelectorFlattenedCall, {1, 2, 3}, 1, 0, kIOReturnBadArgument},
        {3, {1, 2}, 1, 0, kIOReturnUnsupported},
        {5, {}, 0, 0, kIOReturnUnsupported},
    };
    for (const Case& test : cases)
        EXPECT_EQ(call(test.selector, test.scalars, test.outputs, test.structure).code, test.code)
            << test.selector;
    // NewArea was called six times: twice through new_area and four times from the table. Selector
    // 3 has its own counter, while selector 5 lands in other_selector_calls.
    EXPECT_EQ(driver.counters().selector_calls[kSelectorNewArea], 6u);
    EXPECT_EQ(driver.counters().selector_calls[3], 1u);
    EXPECT_EQ(driver.counters().other_selector_calls, 1u);
}

TEST_F(MouseModelTest, TransferWritesAResultBlockOrSaysWhatItNeeds) {
    const uint32_t request = new_area(4096);
    const uint32_t reply = new_area(4096);
    write_request(request, 500, {1, 2, 3});
    // Request 500 is unknown. The reply is an 8-byte block with kResultUnknownRequest and no
    // payload, and scalar 0 gives its length.
    MethodResult result = call(kSelectorTransferCall, {request, reply});
    ASSERT_EQ(result.code, kIOReturnSuccess);
    EXPECT_EQ(result.scalar(0), 8u);
    uint32_t length = 0;
    driverapi::tdtransfer_buffer_result code = 0;
    EXPECT_NE(driverapi::TDTransferValidateWithResult(bytes(reply).data(), 4096, &length, &code), nullptr);
    EXPECT_EQ(code, kResultUnknownRequest);
    EXPECT_EQ(length, 0u);

    // Too large for the reply area: nothing written, the length needed returned, the shaping kept.
    std::memset(bytes(reply).data(), 0xCC, 16);
    // A forced length of 5000 exceeds the 4096-byte reply area. The call still succeeds, returns
    // 5000 as the length needed, writes nothing, and keeps the forced length for the next call.
    faults.force_reply_length(5000);
    result = call(kSelectorTransferCall, {request, reply});
    EXPECT_EQ(result.code, kIOReturnSuccess);
    EXPECT_EQ(result.scalar(0), 5000u);
    EXPECT_EQ(bytes(reply)[0], 0xCC);
    EXPECT_EQ(faults.forced_reply_length(), 5000u);
    EXPECT_EQ(driver.counters().replies_too_large, 1u);

    // A reply of 9 bytes carries one byte of filler: the request code's first byte.
    faults.force_reply_length(9);
    // 9 is the 8-byte header plus one filler byte, 500 & 0xFF = 244; this time the forced length
    // is used up.
    result = call(kSelectorTransferCall, {request, reply});
    EXPECT_EQ(result.scalar(0), 9u);
    const uint8_t* payload =
        driverapi::TDTransferValidateWithResult(bytes(reply).data(), 4096, &length, &code);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(payload[0], 500 & 0xFF);
    EXPECT_FALSE(faults.forced_reply_length());
    // All three transfers count as requests and as unknown ones, the oversized one included.
    EXPECT_EQ(driver.counters().requests, 3u);
    EXPECT_EQ(driver.counters().unknown_requests, 3u);
}

TEST_F(MouseModelTest, DamagedRequestsAreRefusedWithoutAReply) {
    const uint32_t request = new_area(4096);
    const uint32_t reply = new_area(4096);
    struct Case {
        const char* what;
        uint32_t length_word; // 0: keep the built one
        std::size_t flipped;  // 0: none
    };
    const Case cases[] = {{"length 9", 9, 0},
                          {"length 0", 0xFFFFFFFF, 0},
                          {"past the area", 4097, 0},
                          {"checksum", 0, 10},
                          {"content", 0, 8}};
    for (const Case& test : cases) {
        // The request is rebuilt in each round, so every case damages a fresh, valid block.
        write_request(request, 7, {42});
        auto area = bytes(request);
        if (test.length_word == 0xFFFFFFFF)
            std::memset(area.data(), 0, 4);
        else if (test.length_word != 0)
            std::memcpy(area.data(), &test.length_word, 4);
        if (test.flipped != 0)
            area[test.flipped] ^= 0x04;
        std::memset(bytes(reply).data(), 0xCC, 8);
        MethodResult result = call(kSelectorTransferCall, {request, reply});
        EXPECT_EQ(result.code, kIOReturnBadArgument) << test.what;
        EXPECT_EQ(result.scalar(0), 0u) << test.what;
        EXPECT_EQ(bytes(reply)[0], 0xCC) << test.what << ": nothing is written";
    }
    // All five blocks are refused before any request is handled: refused_blocks counts them, and
    // requests stays 0.
    EXPECT_EQ(driver.counters().refused_blocks, 5u);
    EXPECT_EQ(driver.counters().requests, 0u);
}

TEST_F(MouseModelTest, FaultsFireOnTheirCallOnly) {
    const uint32_t request = new_area(4096);
    const uint32_t reply = new_area(4096);
    write_request(request, 1, {});
    // Fails the second transfer call with kIOReturnNoMemory and output -10005. Calls are counted
    // per selector, so the NewArea call below does not advance the count.
    faults.fail_call(FaultPoint::Selector, kSelectorTransferCall, 2, iokit::kIOReturnNoMemory,
                     static_cast<uint64_t>(int64_t{-10005}));
    // The next map fails once with kIOReturnError; write_request's bytes() call came before this
    // fault was planned, so it does not count.
    faults.fail_call(FaultPoint::Map, 0, 1, iokit::kIOReturnError, 0);
    EXPECT_EQ(call(kSelectorNewArea, {4096}).code, kIOReturnSuccess)
        << "another selector's call does not count";
    EXPECT_EQ(call(kSelectorTransferCall, {request, reply}).code, kIOReturnSuccess);
    MethodResult failed = call(kSelectorTransferCall, {request, reply});
    EXPECT_EQ(failed.code, iokit::kIOReturnNoMemory);
    EXPECT_EQ(static_cast<int32_t>(failed.scalar(0)), -10005);
    EXPECT_EQ(call(kSelectorTransferCall, {request, reply}).code, kIOReturnSuccess) << "a fault fires once";
    EXPECT_EQ(connection.map(request).code(), iokit::kIOReturnError);
    EXPECT_TRUE(connection.map(request).ok());
    // Both faults fired once, and afterwards describe reports none planned.
    EXPECT_EQ(faults.fired(), 2u);
    EXPECT_THAT(faults.describe(), ::testing::ElementsAre("faults: none"));

    // A planned fault is described with its call number counted from now and its code in hex;
    // clear() removes every planned fault.
    faults.fail_call(FaultPoint::Unmap, 0, 3, iokit::kIOReturnError, 0);
    faults.corrupt_next_reply(ReplyCorruption::Length);
    EXPECT_THAT(faults.describe(),
                ::testing::ElementsAre("fault: unmap fails on call 3 from now with 0xe00002bc, output 0",
                                       "fault: the next reply block gets a wrong length word"));
    faults.clear();
    EXPECT_THAT(faults.describe(), ::testing::ElementsAre("faults: none"));
}

TEST_F(MouseModelTest, CorruptedRepliesFailValidationAgainstTheArea) {
    const uint32_t request = new_area(4096);
    const uint32_t reply = new_area(4096);
    write_request(request, 1, {});
    // Each corruption affects only the next reply, which then fails validation against the
    // 4096-byte area.
    for (ReplyCorruption corruption : {ReplyCorruption::Checksum, ReplyCorruption::Length}) {
        faults.corrupt_next_reply(corruption);
        ASSERT_EQ(call(kSelectorTransferCall, {request, reply}).code, kIOReturnSuccess);
        EXPECT_EQ(driverapi::TDTransferValidate(bytes(reply).data(), 4096, nullptr), nullptr);
    }
    uint32_t word;
    std::memcpy(&word, bytes(reply).data(), 4);
    // The length corruption, applied last, wrote 4097, one byte past the area.
    EXPECT_EQ(word, 4097u);
    // With no corruption planned, the next reply is built normally and validates.
    ASSERT_EQ(call(kSelectorTransferCall, {request, reply}).code, kIOReturnSuccess);
    EXPECT_NE(driverapi::TDTransferValidate(bytes(reply).data(), 4096, nullptr), nullptr);
}

TEST_F(MouseModelTest, FlattenedCallReadsAndWritesFlattenedValues) {
    const uint32_t request = new_area(4096);
    const uint32_t reply = new_area(4096);
    auto area = bytes(request);
    // The first word, 12, is the one the loop below replaces with 7 and then 4097, both of which
    // are refused.
    const uint32_t value[3] = {12, 34, 0xABCD};
    std::memcpy(area.data(), value, sizeof value);
    MethodResult result = call(kSelectorFlattenedCall, {request, reply});
    ASSERT_EQ(result.code, kIOReturnSuccess);
    EXPECT_EQ(result.scalar(0), 0u);
    uint32_t length;
    int16_t code;
    std::memcpy(&length, bytes(reply).data(), 4);
    std::memcpy(&code, bytes(reply).data() + 4, 2);
    // The flattened reply starts with a 32-bit length, here 6, followed by the int16 result.
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(code, kResultUnknownRequest);

    for (uint32_t bad : {7u, 4097u}) {
        std::memcpy(area.data(), &bad, 4);
        EXPECT_EQ(call(kSelectorFlattenedCall, {request, reply}).code, kIOReturnBadArgument) << bad;
    }
    EXPECT_EQ(driver.counters().refused_blocks, 2u);
}

TEST_F(MouseModelTest, EventWhoseReplyDoesNotFitStaysQueued) {
    const uint32_t request = new_area(4096);
    const uint32_t small_reply = new_area(4096);
    const uint32_t large_reply = new_area(8192);
    // A 5000-byte event is queued ahead of an empty one; request 28 returns them in that order.
    ASSERT_TRUE(driver.state().queue_event(2, std::vector<uint8_t>(5000, 'u')).ok());
    ASSERT_TRUE(driver.state().queue_event(6, {}).ok());
    write_request(request, 28, {});

    MethodResult result = call(kSelectorTransferCall, {request, small_reply});
    ASSERT_EQ(result.code, kIOReturnSuccess);
    // 5008 is the 5000-byte payload plus the 8-byte header, more than the 4096-byte area holds, so
    // the event stays at the front.
    EXPECT_EQ(result.scalar(0), 5008u) << "the length needed";
    EXPECT_EQ(driver.state().events().size(), 2u) << "the event waits for the repeated request";

    // The repeated request with an 8192-byte area takes the event and leaves the empty event 6.
    result = call(kSelectorTransferCall, {request, large_reply});
    EXPECT_EQ(result.scalar(0), 5008u);
    uint32_t length = 0;
    driverapi::tdtransfer_buffer_result type = 0;
    ASSERT_NE(driverapi::TDTransferValidateWithResult(bytes(large_reply).data(), 8192, &length, &type),
              nullptr);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(length, 5000u);
    ASSERT_EQ(driver.state().events().size(), 1u);
    EXPECT_EQ(driver.state().events().front().type, 6);
}

TEST(MouseModel, ConnectionsCarryTheirPeerAndEndTheirSession) {
    FaultPlan faults;
    MouseDriver driver(faults);
    HeapAreaAllocator allocator;
    std::vector<std::string> lines;
    {
        // These credentials give the session uid 501, as its description shows.
        MouseConnection connection(driver, allocator, iokit::PeerCredentials{42, 501, 501});
        const uint64_t size[] = {4096};
        const SelectorCall create{kSelectorNewArea, size, 0, 1, 0};
        ASSERT_TRUE(connection.external_method(create).ok());
        ASSERT_TRUE(connection.external_method(create).ok());
        // A claim for uid 0 from uid 501 is refused: the connection's peer is the caller.
        std::vector<uint8_t> claim = {8, 0, 0, 0, 98, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0};
        auto area = connection.map(1).value()->bytes();
        driverapi::tdtransfer_block builder;
        // Request code 2 is the one the last negative result line names as TDAccessGlobalData.
        driverapi::TDTransferStartWithRequest(&builder, area.data(), 4096, 2);
        driverapi::TDTransferAdd(&builder, claim.data(), static_cast<uint32_t>(claim.size()));
        driverapi::TDTransferEnd(&builder);
        const uint64_t ids[] = {1, 2};
        ASSERT_TRUE(connection.external_method(SelectorCall{kSelectorTransferCall, ids, 0, 1, 0}).ok());
        uint32_t length = 0;
        driverapi::tdtransfer_buffer_result result = 0;
        ASSERT_NE(driverapi::TDTransferValidateWithResult(connection.map(2).value()->bytes().data(), 4096,
                                                          &length, &result),
                  nullptr);
        EXPECT_EQ(result, mouse::kResultNotPermitted);
        connection.describe(lines);
        EXPECT_THAT(lines[0], ::testing::StartsWith("session 1: uid 501, settings editor not at work"));
        EXPECT_EQ(lines[1], "last negative result: request 2 (TDAccessGlobalData): uid 501 may not claim the "
                            "driver for uid 0");
    }
    // The connection's scope has ended, and its session with it, so the driver describes no
    // session left.
    lines.clear();
    driver.describe(lines);
    EXPECT_THAT(lines, ::testing::Contains("sessions: 0, settings editors at work 0"));
}

TEST(MouseModel, FlattenedReplyThatDoesNotFitIsRefused) {
    FaultPlan faults;
    MouseDriver driver(faults);
    // The first area is a page, every later one 4 bytes: smaller than any flattened reply.
    class ShrinkingAllocator final : public AreaAllocator {
    public:
        base::Result<std::unique_ptr<AreaMemory>> allocate(uint32_t size) override {
            // Only the first allocation keeps its size. Every later area is 4 bytes, so area 2
            // cannot hold any flattened reply.
            return heap.allocate(allocated++ == 0 ? size : 4);
        }
        HeapAreaAllocator heap;
        int allocated = 0;
    } allocator;
    MouseConnection connection(driver, allocator, iokit::PeerCredentials{});
    const uint64_t size[] = {4096};
    const SelectorCall create{kSelectorNewArea, size, 0, 1, 0};
    ASSERT_TRUE(connection.external_method(create).ok());
    ASSERT_TRUE(connection.external_method(create).ok());
    // The request area holds the words 8 and 33.
    const uint32_t value[2] = {8, 33};
    std::memcpy(connection.map(1).value()->bytes().data(), value, sizeof value);
    const uint64_t ids[] = {1, 2};
    const SelectorCall flattened{kSelectorFlattenedCall, ids, 0, 1, 0};
    // The reply does not fit area 2, so the call fails with kIOReturnNoSpace and counts as a reply
    // too large.
    EXPECT_EQ(connection.external_method(flattened).code, kIOReturnNoSpace);
    EXPECT_EQ(driver.counters().replies_too_large, 1u);
}

} // namespace
} // namespace corvane::simdrivers
