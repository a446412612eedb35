/*
 * Encodes and decodes the transport's frames: the hello and its answer that open a connection,
 * event and reply frames, and standalone descriptors. Event and reply frames share one body of
 * class, ID, return ID, transaction ID and a parameter record. Decoding refuses frames over
 * kMaxFrameSize first. It then checks every count against the bytes left and every nesting level
 * against kMaxDepth before recursing, and finally requires the frame to be used up exactly. Decode
 * failures are kErrAECorruptData with a message naming the fault.
 */
#include "platform/ae/internal/wire.h"

#include "platform/ae/internal/event_access.h"
#include "platform/base/macroman.h"
#include "platform/base/packed.h"

#include <set>

namespace corvane::ae::internal {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::fourcc_to_string;
using base::Result;
using base::Status;

namespace {

enum class FrameKind : uint8_t { Event = 1, Reply = 2 };
enum class WireForm : uint8_t { Data = 0, List = 1, Record = 2 };

// The smallest encoded descriptor (type, form, empty data) and record field (keyword + descriptor):
// counts are checked against them before anything is reserved.
constexpr std::size_t kMinDescriptorSize = 4 + 1 + 4;
// With these minimums, a record count of 1000 needs at least 13000 bytes left. get_count refuses
// it otherwise, so a forged count cannot make the decoder loop for bytes that are not there.
constexpr std::size_t kMinFieldSize = 4 + kMinDescriptorSize;

Error corrupt(const std::string& why) {
    return Error(kErrAECorruptData, why);
}

std::string quoted(FourCharCode code) {
    return "'" + fourcc_to_string(code) + "'";
}

// Encoding.

Status put_descriptor(ByteWriter& out, const Descriptor& descriptor, std::size_t depth) {
    // Top-level parameters and standalone descriptors start at depth 1, and each list item or
    // record field adds one. The decoder counts the same way, so a tree that encodes also passes
    // the decoder's depth check.
    if (depth > kMaxDepth)
        return Error(base::kParamErr,
                     "descriptors nest deeper than " + std::to_string(kMaxDepth) + " levels");
    out.put_u32(descriptor.type());
    switch (descriptor.form()) {
    case DescriptorForm::Data:
        out.put_u8(static_cast<uint8_t>(WireForm::Data));
        out.put_u32(static_cast<uint32_t>(descriptor.bytes().size()));
        out.put_bytes(descriptor.bytes());
        break;
    case DescriptorForm::List:
        out.put_u8(static_cast<uint8_t>(WireForm::List));
        out.put_u32(static_cast<uint32_t>(descriptor.count()));
        for (std::size_t index = 1; index <= descriptor.count(); ++index)
            CORVANE_TRY(put_descriptor(out, descriptor.item(index).value(), depth + 1));
        break;
    case DescriptorForm::Record:
        out.put_u8(static_cast<uint8_t>(WireForm::Record));
        out.put_u32(static_cast<uint32_t>(descriptor.count()));
        for (std::size_t index = 1; index <= descriptor.count(); ++index) {
            const AEKeyword keyword = descriptor.keyword_at(index).value();
            out.put_u32(keyword);
            CORVANE_TRY(put_descriptor(out, descriptor.get(keyword).value(), depth + 1));
        }
        break;
    }
    return {};
}

// Only the class, ID, return ID, transaction ID and parameters are written. Sender and target do
// not go on the wire.
Status put_body(ByteWriter& out, const AppleEvent& event) {
    out.put_u32(event.event_class());
    out.put_u32(event.event_id());
    out.put_i16(event.return_id());
    out.put_i32(event.transaction_id());
    const Descriptor& parameters = event.parameters();
    out.put_u32(static_cast<uint32_t>(parameters.count()));
    for (std::size_t index = 1; index <= parameters.count(); ++index) {
        const AEKeyword keyword = parameters.keyword_at(index).value();
        out.put_u32(keyword);
        CORVANE_TRY(put_descriptor(out, parameters.get(keyword).value(), 1));
    }
    return {};
}

Result<std::vector<uint8_t>> finish(ByteWriter& out) {
    if (!out.ok())
        return Error(base::kParamErr,
                     "the event is larger than a frame may be (" + std::to_string(kMaxFrameSize) + " bytes)");
    return std::move(out).take();
}

// Decoding.

Result<uint32_t> get_count(ByteReader& in, std::size_t min_item_size, const char* what) {
    // Dividing instead of multiplying keeps a count near 2^32 from overflowing. With 20 bytes left
    // and items of at least 9 bytes, counts up to 2 pass and 3 fails.
    const uint32_t count = in.get_u32();
    if (!in.ok())
        return corrupt(std::string(what) + " count runs past the end");
    if (count > in.remaining() / min_item_size)
        return corrupt(std::string(what) + " count " + std::to_string(count) + " exceeds the bytes left");
    return count;
}

// Declared ahead because get_fields and get_descriptor call each other.
Result<Descriptor> get_descriptor(ByteReader& in, std::size_t depth);

// Fields into `record` (a 'reco'), refusing repeated keywords.
Status get_fields(ByteReader& in, Descriptor& record, std::size_t depth) {
    auto count = get_count(in, kMinFieldSize, "record");
    if (!count)
        return count.error();
    std::set<AEKeyword> seen;
    for (uint32_t index = 0; index < *count; ++index) {
        const AEKeyword keyword = in.get_u32();
        if (!in.ok())
            return corrupt("record field runs past the end");
        if (!seen.insert(keyword).second)
            return corrupt("keyword " + quoted(keyword) + " appears twice");
        // Each field's value is one level deeper than the record holding it. The event's parameter
        // record enters at depth 0, so its values are at depth 1.
        auto value = get_descriptor(in, depth + 1);
        if (!value)
            return value.error();
        (void)record.put(keyword, std::move(*value));
    }
    return {};
}

Result<Descriptor> get_descriptor(ByteReader& in, std::size_t depth) {
    if (depth > kMaxDepth)
        return corrupt("descriptors nest deeper than " + std::to_string(kMaxDepth) + " levels");
    const DescType type = in.get_u32();
    const uint8_t form = in.get_u8();
    if (!in.ok())
        return corrupt("descriptor header runs past the end");
    // The form byte is cast before it is checked; a value matching no case falls out of the switch
    // to the unknown-form error below.
    switch (static_cast<WireForm>(form)) {
    case WireForm::Data: {
        const uint32_t length = in.get_u32();
        // The length is compared with the bytes left before get_bytes is called, so data running
        // past the end is refused.
        if (!in.ok() || length > in.remaining())
            return corrupt(quoted(type) + " data runs past the end");
        // Descriptor::data may refuse the type and bytes; its reason becomes the corrupt-data
        // message.
        auto made = Descriptor::data(type, in.get_bytes(length));
        if (!made)
            return corrupt(made.error().context());
        return made;
    }
    case WireForm::List: {
        // The list form must carry the list type, and the record form the record or
        // object-specifier type, so a decoded descriptor's type agrees with its form.
        if (type != kTypeAEList)
            return corrupt(quoted(type) + " sent as a list");
        auto count = get_count(in, kMinDescriptorSize, "list");
        if (!count)
            return count.error();
        Descriptor list = Descriptor::list();
        for (uint32_t index = 0; index < *count; ++index) {
            auto item = get_descriptor(in, depth + 1);
            if (!item)
                return item.error();
            (void)list.append(std::move(*item));
        }
        return list;
    }
    case WireForm::Record: {
        if (type != kTypeAERecord && type != kTypeObjectSpecifier)
            return corrupt(quoted(type) + " sent as a record");
        Descriptor record = Descriptor::record();
        CORVANE_TRY(get_fields(in, record, depth));
        // Fields are collected into a plain record and then coerced to the type that was sent,
        // which is how an object specifier leaves the decoder with its own type.
        return record.coerce(type);
    }
    }
    return corrupt("unknown descriptor form " + std::to_string(form));
}

Result<AppleEvent> get_body(ByteReader& in) {
    const AEEventClass event_class = in.get_u32();
    const AEEventID event_id = in.get_u32();
    const int16_t return_id = in.get_i16();
    const int32_t transaction_id = in.get_i32();
    if (!in.ok())
        return corrupt("event attributes run past the end");
    // The decoded event carries kNoProcess; return and transaction IDs come from the frame.
    AppleEvent event = AppleEvent::make(event_class, event_id, kNoProcess, return_id, transaction_id);
    Descriptor parameters = Descriptor::record();
    CORVANE_TRY(get_fields(in, parameters, 0));
    EventAccess::set_parameters(event, std::move(parameters));
    return event;
}

Status check_frame_size(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxFrameSize)
        return corrupt("frame of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                       std::to_string(kMaxFrameSize));
    return {};
}

Status check_done(const ByteReader& in) {
    if (!in.ok())
        return corrupt("frame ends early");
    if (!in.done())
        return corrupt(std::to_string(in.remaining()) + (in.remaining() == 1 ? " byte" : " bytes") +
                       " left over after the frame");
    return {};
}

} // namespace

// Writes magic, u16 version, then the sender's serial number high and low.
std::vector<uint8_t> encode_hello(const Hello& hello) {
    ByteWriter out;
    out.put_u32(kWireMagic).put_u16(hello.version).put_u32(hello.sender.high).put_u32(hello.sender.low);
    return std::move(out).take();
}

// A hello of another version is returned after only its magic and version are read. The sender and
// the exact-length check are skipped, so a caller still learns the peer's version when the rest of
// the frame has another layout.
Result<Hello> decode_hello(std::span<const uint8_t> bytes) {
    CORVANE_TRY(check_frame_size(bytes));
    ByteReader in(bytes);
    const uint32_t magic = in.get_u32();
    Hello hello;
    hello.version = in.get_u16();
    if (!in.ok() || magic != kWireMagic)
        return corrupt("not an Apple-event connection (bad magic)");
    if (hello.version != kWireVersion)
        return hello;
    hello.sender.high = in.get_u32();
    hello.sender.low = in.get_u32();
    CORVANE_TRY(check_done(in));
    return hello;
}

std::vector<uint8_t> encode_hello_answer(const HelloAnswer& answer) {
    // The message is cut to at most kMaxAnswerText bytes before its length is written as u16, so
    // the decoder's length limit accepts what this writes.
    const std::string_view message = base::utf8::bounded_prefix(answer.message, kMaxAnswerText);
    ByteWriter out;
    out.put_u32(kWireMagic).put_u16(answer.version).put_u8(static_cast<uint8_t>(answer.verdict));
    out.put_u16(static_cast<uint16_t>(message.size()));
    out.put_bytes(std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    return std::move(out).take();
}

Result<HelloAnswer> decode_hello_answer(std::span<const uint8_t> bytes) {
    CORVANE_TRY(check_frame_size(bytes));
    ByteReader in(bytes);
    const uint32_t magic = in.get_u32();
    HelloAnswer answer;
    answer.version = in.get_u16();
    const uint8_t verdict = in.get_u8();
    const uint16_t length = in.get_u16();
    if (!in.ok() || magic != kWireMagic)
        return corrupt("not an Apple-event connection (bad magic)");
    // Refused is the highest verdict accepted; a larger byte is refused before the cast, so no
    // unnamed enum value is made.
    if (verdict > static_cast<uint8_t>(Verdict::Refused))
        return corrupt("unknown verdict " + std::to_string(verdict));
    answer.verdict = static_cast<Verdict>(verdict);
    if (length > kMaxAnswerText)
        return corrupt("answer text of " + std::to_string(length) + " bytes is too long");
    const auto text = in.get_bytes(length);
    CORVANE_TRY(check_done(in));
    answer.message.assign(text.begin(), text.end());
    // The text is checked as UTF-8 only after the frame is known to end exactly.
    if (!base::utf8::is_valid(answer.message))
        return corrupt("answer text is not UTF-8");
    return answer;
}

// An event frame is kind, sequence, a reply byte (1 for WaitReply), a priority byte (1 for High),
// then the body. A reply frame is kind, sequence, then the body.
Result<std::vector<uint8_t>> encode_frame(const Frame& frame) {
    ByteWriter out(kMaxFrameSize);
    if (const auto* event = std::get_if<EventFrame>(&frame)) {
        out.put_u8(static_cast<uint8_t>(FrameKind::Event)).put_u32(event->sequence);
        out.put_u8(event->reply == ReplyMode::WaitReply ? 1 : 0);
        out.put_u8(event->priority == Priority::High ? 1 : 0);
        CORVANE_TRY(put_body(out, event->event));
    } else {
        const auto& reply = std::get<ReplyFrame>(frame);
        out.put_u8(static_cast<uint8_t>(FrameKind::Reply)).put_u32(reply.sequence);
        CORVANE_TRY(put_body(out, reply.reply));
    }
    return finish(out);
}

// Kind and sequence are read first, and the rest depends on the kind. Reply and priority bytes
// must be 0 or 1; for example, a reply byte of 2 fails as corrupt.
Result<Frame> decode_frame(std::span<const uint8_t> bytes) {
    CORVANE_TRY(check_frame_size(bytes));
    ByteReader in(bytes);
    const uint8_t kind = in.get_u8();
    const uint32_t sequence = in.get_u32();
    if (!in.ok())
        return corrupt("frame header runs past the end");
    if (kind == static_cast<uint8_t>(FrameKind::Event)) {
        EventFrame frame;
        frame.sequence = sequence;
        const uint8_t reply = in.get_u8();
        const uint8_t priority = in.get_u8();
        if (!in.ok())
            return corrupt("frame header runs past the end");
        if (reply > 1 || priority > 1)
            return corrupt("unknown reply mode " + std::to_string(reply) + " or priority " +
                           std::to_string(priority));
        frame.reply = reply == 1 ? ReplyMode::WaitReply : ReplyMode::NoReply;
        frame.priority = priority == 1 ? Priority::High : Priority::Normal;
        auto event = get_body(in);
        if (!event)
            return event.error();
        CORVANE_TRY(check_done(in));
        frame.event = std::move(*event);
        return Frame(std::move(frame));
    }
    if (kind == static_cast<uint8_t>(FrameKind::Reply)) {
        auto reply = get_body(in);
        if (!reply)
            return reply.error();
        CORVANE_TRY(check_done(in));
        return Frame(ReplyFrame{sequence, std::move(*reply)});
    }
    return corrupt("unknown frame kind " + std::to_string(kind));
}

Result<std::vector<uint8_t>> encode_descriptor(const Descriptor& descriptor) {
    ByteWriter out(kMaxFrameSize);
    // A standalone descriptor starts at depth 1, like an event parameter, so the same nesting
    // limit applies.
    CORVANE_TRY(put_descriptor(out, descriptor, 1));
    return finish(out);
}

Result<Descriptor> decode_descriptor(std::span<const uint8_t> bytes) {
    CORVANE_TRY(check_frame_size(bytes));
    ByteReader in(bytes);
    // Requires the bytes to hold exactly one descriptor; trailing bytes fail in check_done.
    auto descriptor = get_descriptor(in, 1);
    if (!descriptor)
        return descriptor.error();
    CORVANE_TRY(check_done(in));
    return descriptor;
}

} // namespace corvane::ae::internal
