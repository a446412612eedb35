/*
 * Checks the wire encoding between client and driver host. It tests that every sample message
 * survives encode and decode, that the hello frame keeps a fixed byte layout, that the role table
 * allows each kind only on certain connections, and that malformed frames are refused with
 * BadArgument and an exact reason. Host-bound and client-bound messages use separate decoders, and
 * each must refuse frames meant for the other direction. Most refusal cases encode a valid message
 * and then overwrite bytes at known offsets.
 */
#include "driverapi/driver_messages.h"
#include "platform/iokit/wire_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvane::iokit::wire {
namespace {

const Service kMouse{0x1000, "com_corvane_trackdeck_iokit_CorvaneMouseDriver"};

// Host-bound samples. The call carries nonzero scalars, structure bytes and output limits, so
// those fields go through the encoder.
std::vector<HostBound> host_bound_examples() {
    CallMethod call;
    call.selector = 4;
    call.scalars = {1, 2};
    call.structure = {9, 8, 7};
    call.scalar_output_count = 1;
    call.structure_output_capacity = 20;
    return {Hello{kMagic, kVersion, Role::Connection},
            MatchServices{"com_corvane_keyboard_driver"},
            OpenService{0x1000, 0},
            call,
            MapMemory{7},
            UnmapMemory{7},
            GetService{},
            AddInterest{3, 0x1000},
            AddMatching{4, MatchEvent::Terminated, "com_corvane_keyboard_driver"},
            RemoveSubscription{4}};
}

// Client-bound samples, including notices of two kinds and a failed ServiceReply with an empty
// service. That failed reply is accepted, unlike the failed reply naming a service that the client
// decoder refuses later.
std::vector<ClientBound> client_bound_examples() {
    MethodReply reply;
    reply.code = kIOReturnBadArgument;
    reply.scalars = {0xFFFFFFFFFFFFD8EBull};
    reply.structure = {1, 2, 3, 4};
    return {HelloReply{kMagic, 1, kIOReturnUnsupported},
            MatchReply{kIOReturnSuccess, {kMouse, Service{0x1001, "Other"}}},
            OpenReply{kIOReturnSuccess, 12},
            reply,
            MapReply{kIOReturnSuccess, 65536},
            UnmapReply{kIOReturnError},
            ServiceReply{kIOReturnSuccess, kMouse},
            ServiceReply{kIOReturnNotAttached, {}},
            SubscribeReply{kIOReturnSuccess, {kMouse}},
            NoticeFrame{Notice{5, NoticeKind::Interest, kMouse,
                               driverapi::driver_message(driverapi::kCodeEventsQueued), 0x123456789ull}},
            NoticeFrame{Notice{6, NoticeKind::Terminated, kMouse, 0, 0}}};
}

TEST(WireProtocol, EveryMessageRoundTrips) {
    for (const HostBound& message : host_bound_examples()) {
        const auto frame = encode(message);
        auto decoded = decode_host_bound(frame);
        ASSERT_TRUE(decoded.ok()) << decoded.error().context();
        // frame[0] is the kind byte, printed to identify which message failed.
        EXPECT_TRUE(*decoded == message) << "kind " << frame[0];
        // Kinds are directional, so decoding with the other side's decoder must fail.
        EXPECT_FALSE(decode_client_bound(frame).ok()) << "a host-bound frame is refused by the client";
    }
    for (const ClientBound& message : client_bound_examples()) {
        const auto frame = encode(message);
        auto decoded = decode_client_bound(frame);
        ASSERT_TRUE(decoded.ok()) << decoded.error().context();
        EXPECT_TRUE(*decoded == message) << "kind " << frame[0];
        // The same direction check holds the other way round.
        EXPECT_FALSE(decode_host_bound(frame).ok());
    }
}

TEST(WireProtocol, HelloLayoutIsFixed) {
    const auto frame = encode(Hello{kMagic, kVersion, Role::NotificationPort});
    // kind 1, reserved 0, "CVIO" as a big-endian code in host order, version 1, role 3.
    uint32_t magic;
    // memcpy reads the four bytes without an unaligned or aliasing access, and the value is
    // compared in host byte order.
    std::memcpy(&magic, frame.data() + 4, 4);
    EXPECT_EQ(frame.size(), 12u);
    EXPECT_EQ(frame[0], 0x01);
    EXPECT_EQ(magic, 0x4356494Fu);
    EXPECT_EQ(frame[8], 1);
    EXPECT_EQ(frame[10], 3);
}

TEST(WireProtocol, RolesComeFromTheTable) {
    // Each kind is allowed on its own role: matching on the registry, method calls on a
    // connection, subscriptions on a notification port. The negative checks confirm a kind is
    // refused on a different role.
    EXPECT_TRUE(allowed_on(Kind::Hello, Role::Registry));
    EXPECT_TRUE(allowed_on(Kind::MatchServices, Role::Registry));
    EXPECT_FALSE(allowed_on(Kind::MatchServices, Role::Connection));
    EXPECT_TRUE(allowed_on(Kind::CallMethod, Role::Connection));
    EXPECT_FALSE(allowed_on(Kind::CallMethod, Role::NotificationPort));
    EXPECT_TRUE(allowed_on(Kind::AddInterest, Role::NotificationPort));
    EXPECT_FALSE(allowed_on(Kind::AddInterest, Role::Registry));
    EXPECT_EQ(message_name(Kind::UnmapMemory), "UnmapMemory");
}

// A frame with four bytes at `offset` replaced by `value`.
std::vector<uint8_t> patched(std::vector<uint8_t> frame, std::size_t offset, uint32_t value) {
    // Overwrites exactly four bytes in host byte order. The frame is taken by value, so the
    // caller's copy is unchanged.
    std::memcpy(frame.data() + offset, &value, 4);
    return frame;
}

std::vector<uint8_t> patched_byte(std::vector<uint8_t> frame, std::size_t offset, uint8_t value) {
    // at() throws on an offset past the end instead of writing out of bounds.
    frame.at(offset) = value;
    return frame;
}

// One refusal case: a label printed on failure, the bytes to decode, and the exact reason
// expected.
struct RefusedFrame {
    const char* what;
    std::vector<uint8_t> frame;
    std::string reason;
};

TEST(WireProtocol, DecoderRefusesMalformedFrames) {
    CallMethod call;
    call.scalars = {1};
    // A call with one scalar is the base for the truncation, extra-byte and count patches.
    const std::vector<uint8_t> good_call = encode(call);
    auto cut = [](std::vector<uint8_t> frame, std::size_t size) {
        frame.resize(size);
        return frame;
    };
    auto grown = [](std::vector<uint8_t> frame) {
        frame.push_back(0);
        return frame;
    };

    // The patches rely on field offsets: for CallMethod the scalar count is at 8, the structure
    // size at 12 and the output limits at 16; for MatchServices the name length byte is at 4. Kind
    // 0x99 is 153. The oversize frame is all zero, yet its reason concerns length, so length is
    // checked before anything else.
    const RefusedFrame cases[] = {
        {"empty", {}, "a frame of 0 bytes has no header"},
        {"header cut", {0x01, 0x00}, "a frame of 2 bytes has no header"},
        {"unknown kind", {0x99, 0x00, 0x00, 0x00}, "unknown message kind 153"},
        {"reserved bits", patched(encode(GetService{}), 0, 0x00010028),
         "GetService: reserved header bits set"},
        {"wrong direction", encode(UnmapReply{}), "UnmapReply travels the other way"},
        {"body cut", cut(good_call, good_call.size() - 1), "CallMethod: the frame ends early"},
        {"a byte too many", grown(good_call), "CallMethod: 1 bytes too many"},
        {"17 scalars", patched(good_call, 8, 17), "CallMethod: 17 scalars"},
        {"structure too large", patched(encode(CallMethod{}), 12, 4097),
         "CallMethod: a structure of 4097 bytes"},
        {"output limits", patched(encode(CallMethod{}), 16, 17),
         "CallMethod: output limits beyond the maximum"},
        {"class name too long", patched_byte(encode(MatchServices{"x"}), 4, 200),
         "MatchServices: a class name of 200 bytes"},
        {"class name with a space", encode(MatchServices{"a b"}), "MatchServices: an invalid class name"},
        {"empty class name", encode(MatchServices{""}), "MatchServices: an invalid class name"},
        {"matching event", patched(encode(AddMatching{1, MatchEvent::FirstMatch, "x"}), 12, 0x00010009),
         "AddMatching: matching event 9"},
        {"frame too long", std::vector<uint8_t>(kMaxFrameBytes + 1, 0),
         "a frame of " + std::to_string(kMaxFrameBytes + 1) + " bytes is too long"},
    };
    // Every case must fail with BadArgument and exactly the listed reason.
    for (const RefusedFrame& test : cases) {
        auto decoded = decode_host_bound(test.frame);
        ASSERT_FALSE(decoded.ok()) << test.what;
        EXPECT_EQ(decoded.code(), kIOReturnBadArgument) << test.what;
        EXPECT_EQ(decoded.error().context(), test.reason) << test.what;
    }
}

TEST(WireProtocol, ClientDecoderRefusesImpossibleReplies) {
    const std::vector<uint8_t> matching =
        encode(NoticeFrame{Notice{1, NoticeKind::FirstMatch, kMouse, 0, 0}});
    // Going by the expected reason, the byte nine from the end lies in the message word. Byte 12
    // of a notice frame holds its kind, and offset 8 of MatchReply holds the service count.
    const RefusedFrame cases[] = {
        {"a message word on a matching notice", patched_byte(matching, matching.size() - 9, 1),
         "NoticeFrame: a matching notice with a message"},
        {"notice kind 4",
         patched_byte(encode(NoticeFrame{Notice{1, NoticeKind::Interest, kMouse, 5, 0}}), 12, 4),
         "NoticeFrame: notice kind 4"},
        {"too many services", patched(encode(MatchReply{}), 8, kMaxServicesPerReply + 1),
         "MatchReply: " + std::to_string(kMaxServicesPerReply + 1) + " services"},
        {"a failure that names a service", encode(ServiceReply{kIOReturnError, kMouse}),
         "ServiceReply: a failed service reply that names a service"},
    };
    for (const RefusedFrame& test : cases) {
        // The same checks, made with the client decoder.
        auto decoded = decode_client_bound(test.frame);
        ASSERT_FALSE(decoded.ok()) << test.what;
        EXPECT_EQ(decoded.code(), kIOReturnBadArgument) << test.what;
        EXPECT_EQ(decoded.error().context(), test.reason) << test.what;
    }
}

} // namespace
} // namespace corvane::iokit::wire
