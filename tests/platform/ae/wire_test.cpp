/*
 * Checks that events and replies survive a trip through encode_frame and decode_frame with every
 * descriptor type, that size and nesting caps hold on both the encoding and decoding sides, and
 * that malformed bytes are refused with kErrAECorruptData and an exact reason string. It also
 * covers the opening handshake (hello and its answer) and runs stored fixture files through both
 * decode_frame and the fuzz entry point. Helpers build a parameter-rich event, lists nested to a
 * chosen depth, and byte vectors from text.
 */
#include "platform/ae/internal/wire.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The fuzz entry point is called directly on each corpus file, and it must return 0 for every one,
// whether or not the file decodes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace corvane::ae::internal {
namespace {

using base::fourcc;

// One parameter of every descriptor type the system uses.
AppleEvent event_with_every_type() {
    // The target {0, 20} is set here but is not expected back after decoding; return ID 12 and
    // transaction 34 are, and the reply must keep them too.
    AppleEvent event = AppleEvent::make(fourcc("test"), fourcc("echo"), {0, 20}, 12, 34);
    // Its container is an empty Descriptor, and it becomes the container of the 'obj ' parameter,
    // so object specifiers are tested nested one level deep.
    const Descriptor window = Descriptor::object_specifier(fourcc("cwin"), kFormAbsolutePosition,
                                                           Descriptor::int32(1), Descriptor());
    const std::vector<std::pair<const char*, Descriptor>> parameters = {
        {"----", Descriptor::int16(-2)},
        {"long", Descriptor::int32(-70000)},
        {"bool", Descriptor::boolean(true)},
        {"TEXT", Descriptor::text("caf\xC3\xA9")},
        {"utxt", Descriptor::unicode_text("h\xC3\xA9llo \xF0\x9F\x98\x80").value()},
        {"****", Descriptor::raw({0, 1, 2, 255})},
        {"alis", Descriptor::alias({'A', 'L', 0})},
        {"psn ", Descriptor::process({0, 17})},
        {"type", Descriptor::type_code(fourcc("cwin"))},
        {"enum", Descriptor::enumerated(fourcc("indx"))},
        {"null", Descriptor()},
        {"list", Descriptor::list({Descriptor::alias({1}), Descriptor::list({Descriptor::text("x")})})},
        {"reco",
         [] {
             // The result of put is discarded; the record carries one int32 under 'abcd'.
             Descriptor record = Descriptor::record();
             (void)record.put(fourcc("abcd"), Descriptor::int32(5));
             return record;
         }()},
        {"obj ", Descriptor::object_specifier(kTypeProperty, kFormPropertyID,
                                              Descriptor::type_code(fourcc("pnam")), window)},
    };
    for (const auto& [keyword, value] : parameters)
        (void)event.put_param(*base::fourcc_from_string(keyword), value);
    return event;
}

// The depth counts the int16 leaf as a level, so depth 1 gives a bare int16 and depth 3 gives
// list(list(int16)); depth 0 also gives a bare int16.
Descriptor nested_lists(std::size_t depth) {
    Descriptor descriptor = Descriptor::int16(0);
    for (std::size_t level = 1; level < depth; ++level)
        descriptor = Descriptor::list({descriptor});
    return descriptor;
}

// Turns text, such as a fixture's contents or a four-character tag, into the byte vector the
// decoders take.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Wire, EventAndReplyFramesRoundTripEveryType) {
    const AppleEvent event = event_with_every_type();
    const auto encoded = encode_frame(EventFrame{7, ReplyMode::WaitReply, Priority::High, event});
    ASSERT_TRUE(encoded) << encoded.error().context();
    auto decoded = decode_frame(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().context();
    const auto& frame = std::get<EventFrame>(*decoded);
    EXPECT_EQ(frame.sequence, 7u);
    EXPECT_EQ(frame.reply, ReplyMode::WaitReply);
    EXPECT_EQ(frame.priority, Priority::High);
    EXPECT_EQ(frame.event.parameters(), event.parameters());
    EXPECT_EQ(frame.event.event_class(), fourcc("test"));
    EXPECT_EQ(frame.event.event_id(), fourcc("echo"));
    EXPECT_EQ(frame.event.return_id(), 12);
    EXPECT_EQ(frame.event.transaction_id(), 34);
    // Addresses are not part of the frame, so a decoded event has no target.
    EXPECT_EQ(frame.event.target(), kNoProcess) << "the transport fills in the addresses";

    AppleEvent reply = AppleEvent::reply_to(event);
    (void)reply.put_param(kKeyErrorNumber, Descriptor::int32(-1708));
    auto reply_bytes = encode_frame(ReplyFrame{9, reply});
    ASSERT_TRUE(reply_bytes);
    auto reply_decoded = decode_frame(*reply_bytes);
    ASSERT_TRUE(reply_decoded);
    const auto& reply_frame = std::get<ReplyFrame>(*reply_decoded);
    EXPECT_EQ(reply_frame.sequence, 9u);
    EXPECT_EQ(reply_frame.reply, reply);
    EXPECT_EQ(reply_frame.reply.return_id(), 12);
    EXPECT_EQ(reply_frame.reply.transaction_id(), 34);
}

TEST(Wire, CapsHoldOnBothSides) {
    // A nesting depth of exactly kMaxDepth is accepted; one level more is refused before any frame
    // is built.
    EXPECT_TRUE(encode_descriptor(nested_lists(kMaxDepth)));
    auto too_deep = encode_descriptor(nested_lists(kMaxDepth + 1));
    EXPECT_EQ(too_deep.code(), base::kParamErr);
    EXPECT_EQ(too_deep.error().context(), "descriptors nest deeper than 32 levels");

    AppleEvent big = AppleEvent::make(fourcc("test"), fourcc("echo"), {0, 20});
    (void)big.put_param(kKeyDirectObject, Descriptor::raw(std::vector<uint8_t>(kMaxFrameSize)));
    auto too_big = encode_frame(EventFrame{1, ReplyMode::NoReply, Priority::Normal, big});
    EXPECT_EQ(too_big.code(), base::kParamErr);
    EXPECT_EQ(too_big.error().context(), "the event is larger than a frame may be (65536 bytes)");

    // decode_frame checks the size first; a buffer one byte over the limit is refused even though
    // it is all zeros.
    auto oversize = decode_frame(std::vector<uint8_t>(kMaxFrameSize + 1));
    EXPECT_EQ(oversize.code(), kErrAECorruptData);
    EXPECT_EQ(oversize.error().context(), "frame of 65537 bytes exceeds the limit of 65536");
}

TEST(Wire, MalformedBytesAreRefusedWithAReason) {
    const auto valid =
        encode_frame(EventFrame{1, ReplyMode::NoReply, Priority::Normal, event_with_every_type()}).value();
    // Header: kind (1), sequence (4), reply mode (1), priority (1); body: class, ID (8), return ID (2),
    // transaction (4), parameter count (4); then the first parameter's keyword, type and form.
    const std::size_t count_at = 7 + 8 + 2 + 4;
    // The offsets are 21 for the count (the 7-byte header plus 8 + 2 + 4) and 33 for the form byte
    // (count 4, keyword 4, type 4).
    const std::size_t first_form_at = count_at + 4 + 4 + 4;
    // Overwrites bytes in a copy of the valid frame, starting at the given offset.
    auto with = [&](std::size_t at, std::vector<uint8_t> bytes) {
        auto copy = valid;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        return copy;
    };
    // Keeps only the first size bytes of the valid frame.
    auto cut = [&](std::size_t size) {
        return std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(size));
    };
    auto longer = valid;
    longer.push_back(0);
    // An event with no parameters, cut back to just before its count, so the two hand-written
    // parameters replace an empty list.
    auto repeated = encode_frame(EventFrame{1, ReplyMode::NoReply, Priority::Normal,
                                            AppleEvent::make(fourcc("test"), fourcc("echo"), {0, 20})})
                        .value();
    // Two parameters under the same keyword: count 2, then 'aaaa' null twice.
    repeated.resize(count_at);
    // On the wire, counts are little-endian and four-character codes appear byte-reversed ("llun"
    // for 'null'); each parameter ends with a form byte of 0 and a zero length.
    for (const auto& part : {std::vector<uint8_t>{2, 0, 0, 0},
                             bytes_of("aaaa"),
                             bytes_of("llun"),
                             {0, 0, 0, 0, 0},
                             bytes_of("aaaa"),
                             bytes_of("llun"),
                             {0, 0, 0, 0, 0}})
        repeated.insert(repeated.end(), part.begin(), part.end());

    // Each case pairs the bytes to decode with the exact reason decode_frame must give.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"empty", {}, "frame header runs past the end"},
        {"unknown kind", with(0, {9}), "unknown frame kind 9"},
        {"reply mode 2", with(5, {2}), "unknown reply mode 2 or priority 0"},
        {"cut in the body", cut(valid.size() - 3), "'null' data runs past the end"},
        {"cut in the attributes", cut(10), "event attributes run past the end"},
        {"a byte left over", longer, "1 byte left over after the frame"},
        {"count beyond the bytes", with(count_at, {0xFF, 0xFF, 0xFF, 0xFF}),
         "record count 4294967295 exceeds the bytes left"},
        {"unknown form", with(first_form_at, {7}), "unknown descriptor form 7"},
        {"short sent as a list", with(first_form_at, {1}), "'shor' sent as a list"},
        {"wrong fixed size", with(first_form_at + 1, {3}), "'shor' holds 2 bytes, not 3"},
        {"repeated keyword", repeated, "keyword 'aaaa' appears twice"},
    };
    // Offset 5 is the reply-mode byte, just after the kind byte and the four sequence bytes. The
    // message also reports priority 0, which is how Normal is written. cut(10) leaves only three
    // attribute bytes after the header.
    for (const auto& item : cases) {
        auto decoded = decode_frame(item.bytes);
        EXPECT_EQ(decoded.code(), kErrAECorruptData) << item.name;
        // If decoding succeeds by mistake, "" is compared with the expected reason, so the case
        // fails and is named.
        EXPECT_EQ(decoded ? "" : decoded.error().context(), item.reason) << item.name;
    }
}

TEST(Wire, OpeningCarriesMagicAndVersion) {
    // A hello with the current version round-trips, and its sender survives the trip.
    auto hello = decode_hello(encode_hello({kWireVersion, {0, 17}}));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->sender, (ProcessSerialNumber{0, 17}));
    // Another version is read as far as its number, whatever follows.
    auto other = encode_hello({2, {}});
    other.push_back(0xEE);
    EXPECT_EQ(decode_hello(other).value().version, 2);
    auto bad_magic = encode_hello({});
    // Flipping one bit in the first byte breaks the magic, which shows that the magic starts at
    // byte 0.
    bad_magic[0] ^= 1;
    EXPECT_EQ(decode_hello(bad_magic).error().context(), "not an Apple-event connection (bad magic)");

    auto refused = decode_hello_answer(encode_hello_answer({kWireVersion, Verdict::Refused, "no"}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->verdict, Verdict::Refused);
    EXPECT_EQ(refused->message, "no");
    auto unknown_verdict = encode_hello_answer({});
    // Offset 6 of a hello answer is the verdict byte; 5 is not a known verdict.
    unknown_verdict[6] = 5;
    EXPECT_EQ(decode_hello_answer(unknown_verdict).error().context(), "unknown verdict 5");
}

// The verdicts must match what the in-test cases produce, so the fixtures and the decoder stay in
// step.
TEST(Wire, CorpusFilesGetTheirVerdicts) {
    const struct {
        const char* file;
        std::string frame_verdict; // "ok" or the reason
    } corpus[] = {
        {"event_all_types.bin", "ok"},
        {"reply.bin", "ok"},
        {"hello.bin", "unknown frame kind 69"},
        {"truncated_event.bin", "'null' data runs past the end"},
        {"deep_nesting.bin", "descriptors nest deeper than 32 levels"},
        {"huge_count.bin", "record count 4294967295 exceeds the bytes left"},
        {"unknown_kind.bin", "unknown frame kind 9"},
        {"bad_form.bin", "'shor' sent as a list"},
    };
    for (const auto& item : corpus) {
        // The fixture is read as text and turned into bytes; an empty result means the file is
        // missing or empty, and the loop stops there.
        const std::string text = test::read_text_file(test::fixture(std::string("ae/") + item.file));
        ASSERT_FALSE(text.empty()) << item.file;
        const std::vector<uint8_t> bytes = bytes_of(text);
        auto decoded = decode_frame(bytes);
        EXPECT_EQ(decoded ? "ok" : decoded.error().context(), item.frame_verdict) << item.file;
        // The fuzz target's own checks (exact round trips) hold for the corpus too.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << item.file;
    }
    // The handshake file fails as a frame, because its first byte is read as a frame kind, but it
    // decodes as a hello with sender {0, 17}.
    const std::vector<uint8_t> hello = bytes_of(test::read_text_file(test::fixture("ae/hello.bin")));
    EXPECT_EQ(decode_hello(hello).value().sender, (ProcessSerialNumber{0, 17}));
}

} // namespace
} // namespace corvane::ae::internal
