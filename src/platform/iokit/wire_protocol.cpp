/*
 * Encodes and decodes the driver-services messages. A frame is a header followed by the body that
 * the message's put_body writes. The header holds the message kind as a u16 and a reserved u16
 * that must be zero. kMessages, expanded from the CORVANE_IOKIT_WIRE_MESSAGES list, gives each
 * kind its name, its direction and the roles whose sockets may carry it. Decoding checks the
 * header against that table, walks the ClientBound or HostBound variant to the alternative with
 * the matching kind and runs its get_body. It then requires that the reader neither ran short nor
 * has bytes left over.
 */
#include "platform/iokit/wire_protocol.h"

#include <array>
#include <utility>

namespace corvane::iokit::wire {

using base::ByteReader;
using base::ByteWriter;
using base::Error;
using base::Result;

namespace {

// Each list entry becomes one MessageEntry: its kind, its name spelled from the macro argument,
// its direction, and its role mask narrowed to a byte.
constexpr std::array kMessages = {
#define CORVANE_IOKIT_WIRE_ENTRY(name, code, direction, roles)                                               \
    MessageEntry{Kind::name, #name, Direction::direction, static_cast<uint8_t>(roles)},
    CORVANE_IOKIT_WIRE_MESSAGES(CORVANE_IOKIT_WIRE_ENTRY)
#undef CORVANE_IOKIT_WIRE_ENTRY
};

// A role outside the three cases yields 0, which matches no mask bit, so allowed_on refuses every
// message for it. This matters because the Hello decoder casts any u16 to a Role.
uint8_t role_bit(Role role) {
    switch (role) {
    case Role::Registry:
        return kRegistryRole;
    case Role::Connection:
        return kConnectionRole;
    case Role::NotificationPort:
        return kPortRole;
    }
    return 0;
}

// Field codecs. A reader returns false and says why when a field is out of bounds.

void put_text(ByteWriter& writer, std::string_view text) {
    // A u16 length comes before the bytes, and get_class_name reads the same layout.
    writer.put_u16(static_cast<uint16_t>(text.size()));
    writer.put_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Field readers do not stop at the end of the frame; decode_body catches short reads after the
// whole body through reader.ok(). The length is capped before any bytes are read, so an oversized
// length fails at once.
bool get_class_name(ByteReader& reader, std::string& name, std::string& why) {
    const uint16_t length = reader.get_u16();
    if (length > kMaxClassNameBytes) {
        why = "a class name of " + std::to_string(length) + " bytes";
        return false;
    }
    auto bytes = reader.get_bytes(length);
    name.assign(bytes.begin(), bytes.end());
    // Validity is judged only while the reader is still sound. A cut-off name is therefore
    // reported as a frame that ends early, not as an invalid name.
    if (reader.ok() && !valid_class_name(name)) {
        why = "an invalid class name";
        return false;
    }
    return true;
}

// A service goes on the wire as its registry id (u64) followed by its class name as text.
void put_service(ByteWriter& writer, const Service& service) {
    writer.put_u64(service.registry_id);
    put_text(writer, service.class_name);
}

bool get_service(ByteReader& reader, Service& service, std::string& why) {
    service.registry_id = reader.get_u64();
    return get_class_name(reader, service.class_name, why);
}

void put_services(ByteWriter& writer, const std::vector<Service>& services) {
    writer.put_u32(static_cast<uint32_t>(services.size()));
    for (const Service& service : services)
        put_service(writer, service);
}

// The count is checked before resize, so a large count is refused before anything is allocated.
// Services are then read in turn, and the first bad one stops the loop and leaves its reason in
// why.
bool get_services(ByteReader& reader, std::vector<Service>& services, std::string& why) {
    const uint32_t count = reader.get_u32();
    if (count > kMaxServicesPerReply) {
        why = std::to_string(count) + " services";
        return false;
    }
    services.resize(count);
    for (Service& service : services) {
        if (!get_service(reader, service, why))
            return false;
    }
    return true;
}

void put_scalars(ByteWriter& writer, const std::vector<uint64_t>& scalars) {
    writer.put_u32(static_cast<uint32_t>(scalars.size()));
    for (uint64_t scalar : scalars)
        writer.put_u64(scalar);
}

// Uses the same cap-then-resize rule as the services list, with each scalar a u64.
bool get_scalars(ByteReader& reader, std::vector<uint64_t>& scalars, std::string& why) {
    const uint32_t count = reader.get_u32();
    if (count > kMaxScalars) {
        why = std::to_string(count) + " scalars";
        return false;
    }
    scalars.resize(count);
    for (uint64_t& scalar : scalars)
        scalar = reader.get_u64();
    return true;
}

void put_structure(ByteWriter& writer, const std::vector<uint8_t>& structure) {
    writer.put_u32(static_cast<uint32_t>(structure.size()));
    writer.put_bytes(structure);
}

// The cap keeps get_bytes from ever being asked for more than kMaxStructureBytes.
bool get_structure(ByteReader& reader, std::vector<uint8_t>& structure, std::string& why) {
    const uint32_t length = reader.get_u32();
    if (length > kMaxStructureBytes) {
        why = "a structure of " + std::to_string(length) + " bytes";
        return false;
    }
    structure = reader.get_bytes(length);
    return true;
}

// Both limits are read before the check, so either one over its maximum refuses the request with
// the same reason.
bool get_output_limits(ByteReader& reader, uint32_t& scalar_count, uint32_t& structure_capacity,
                       std::string& why) {
    scalar_count = reader.get_u32();
    structure_capacity = reader.get_u32();
    if (scalar_count > kMaxScalars || structure_capacity > kMaxStructureBytes) {
        why = "output limits beyond the maximum";
        return false;
    }
    return true;
}

// Message bodies.

void put_body(ByteWriter& writer, const Hello& message) {
    writer.put_u32(message.magic).put_u16(message.version).put_u16(static_cast<uint16_t>(message.role));
}
// The magic, version and role are checked by the host, which answers a mismatch by naming both versions.
bool get_body(ByteReader& reader, Hello& message, std::string&) {
    message.magic = reader.get_u32();
    message.version = reader.get_u16();
    message.role = static_cast<Role>(reader.get_u16());
    return true;
}

// The layout is magic u32, version u16, then code i32, and get_body below reads it back in the
// same order.
void put_body(ByteWriter& writer, const HelloReply& message) {
    writer.put_u32(message.magic).put_u16(message.version).put_i32(message.code);
}
bool get_body(ByteReader& reader, HelloReply& message, std::string&) {
    message.magic = reader.get_u32();
    message.version = reader.get_u16();
    message.code = reader.get_i32();
    return true;
}

void put_body(ByteWriter& writer, const MatchServices& message) {
    put_text(writer, message.class_name);
}
bool get_body(ByteReader& reader, MatchServices& message, std::string& why) {
    return get_class_name(reader, message.class_name, why);
}

void put_body(ByteWriter& writer, const MatchReply& message) {
    writer.put_i32(message.code);
    put_services(writer, message.services);
}
bool get_body(ByteReader& reader, MatchReply& message, std::string& why) {
    message.code = reader.get_i32();
    return get_services(reader, message.services, why);
}

void put_body(ByteWriter& writer, const OpenService& message) {
    writer.put_u64(message.service_id).put_u32(message.type);
}
bool get_body(ByteReader& reader, OpenService& message, std::string&) {
    message.service_id = reader.get_u64();
    message.type = reader.get_u32();
    return true;
}

void put_body(ByteWriter& writer, const OpenReply& message) {
    writer.put_i32(message.code).put_u64(message.connection_id);
}
bool get_body(ByteReader& reader, OpenReply& message, std::string&) {
    message.code = reader.get_i32();
    message.connection_id = reader.get_u64();
    return true;
}

// Fields go out as selector, scalars, structure, then the two output limits. get_body reads them
// in the same order and stops at the first failed field through the && chain.
void put_body(ByteWriter& writer, const CallMethod& message) {
    writer.put_u32(message.selector);
    put_scalars(writer, message.scalars);
    put_structure(writer, message.structure);
    writer.put_u32(message.scalar_output_count).put_u32(message.structure_output_capacity);
}
bool get_body(ByteReader& reader, CallMethod& message, std::string& why) {
    message.selector = reader.get_u32();
    return get_scalars(reader, message.scalars, why) && get_structure(reader, message.structure, why) &&
           get_output_limits(reader, message.scalar_output_count, message.structure_output_capacity, why);
}

void put_body(ByteWriter& writer, const MethodReply& message) {
    writer.put_i32(message.code);
    put_scalars(writer, message.scalars);
    put_structure(writer, message.structure);
}
// The reply's sizes are only capped against the protocol maxima here; the client compares them
// with the caller's own limits.
bool get_body(ByteReader& reader, MethodReply& message, std::string& why) {
    message.code = reader.get_i32();
    return get_scalars(reader, message.scalars, why) && get_structure(reader, message.structure, why);
}

void put_body(ByteWriter& writer, const MapMemory& message) {
    writer.put_u32(message.memory_type);
}
bool get_body(ByteReader& reader, MapMemory& message, std::string&) {
    message.memory_type = reader.get_u32();
    return true;
}

void put_body(ByteWriter& writer, const MapReply& message) {
    writer.put_i32(message.code).put_u64(message.size);
}
bool get_body(ByteReader& reader, MapReply& message, std::string&) {
    message.code = reader.get_i32();
    message.size = reader.get_u64();
    return true;
}

void put_body(ByteWriter& writer, const UnmapMemory& message) {
    writer.put_u32(message.memory_type);
}
bool get_body(ByteReader& reader, UnmapMemory& message, std::string&) {
    message.memory_type = reader.get_u32();
    return true;
}

void put_body(ByteWriter& writer, const UnmapReply& message) {
    writer.put_i32(message.code);
}
bool get_body(ByteReader& reader, UnmapReply& message, std::string&) {
    message.code = reader.get_i32();
    return true;
}

void put_body(ByteWriter&, const GetService&) {}
bool get_body(ByteReader&, GetService&, std::string&) {
    return true;
}

// put_service always writes an id and a name length. A failed reply must therefore be encoded from
// a Service with a zero id and an empty name to pass the decoder's check.
void put_body(ByteWriter& writer, const ServiceReply& message) {
    writer.put_i32(message.code);
    put_service(writer, message.service);
}
// A failed reply carries an empty class name.
bool get_body(ByteReader& reader, ServiceReply& message, std::string& why) {
    // On failure only the id and the name length are read, and both must be zero. For example, a
    // failed code with id 0 and length 0 decodes, while id 7 or length 3 is refused.
    message.code = reader.get_i32();
    if (message.code != kIOReturnSuccess) {
        message.service.registry_id = reader.get_u64();
        if (reader.get_u16() != 0 || message.service.registry_id != 0) {
            why = "a failed service reply that names a service";
            return false;
        }
        return true;
    }
    return get_service(reader, message.service, why);
}

void put_body(ByteWriter& writer, const AddInterest& message) {
    writer.put_u64(message.subscription).put_u64(message.service_id);
}
bool get_body(ByteReader& reader, AddInterest& message, std::string&) {
    message.subscription = reader.get_u64();
    message.service_id = reader.get_u64();
    return true;
}

// The event is sent as one byte, and get_body accepts only the FirstMatch and Terminated values.
void put_body(ByteWriter& writer, const AddMatching& message) {
    writer.put_u64(message.subscription).put_u8(static_cast<uint8_t>(message.event));
    put_text(writer, message.class_name);
}
bool get_body(ByteReader& reader, AddMatching& message, std::string& why) {
    message.subscription = reader.get_u64();
    const uint8_t event = reader.get_u8();
    if (event != static_cast<uint8_t>(MatchEvent::FirstMatch) &&
        event != static_cast<uint8_t>(MatchEvent::Terminated)) {
        why = "matching event " + std::to_string(event);
        return false;
    }
    message.event = static_cast<MatchEvent>(event);
    return get_class_name(reader, message.class_name, why);
}

void put_body(ByteWriter& writer, const RemoveSubscription& message) {
    writer.put_u64(message.subscription);
}
bool get_body(ByteReader& reader, RemoveSubscription& message, std::string&) {
    message.subscription = reader.get_u64();
    return true;
}

void put_body(ByteWriter& writer, const SubscribeReply& message) {
    writer.put_i32(message.code);
    put_services(writer, message.services);
}
bool get_body(ByteReader& reader, SubscribeReply& message, std::string& why) {
    message.code = reader.get_i32();
    return get_services(reader, message.services, why);
}

void put_body(ByteWriter& writer, const NoticeFrame& message) {
    const Notice& notice = message.notice;
    writer.put_u64(notice.subscription).put_u8(static_cast<uint8_t>(notice.kind));
    put_service(writer, notice.service);
    writer.put_u32(notice.message_type).put_u64(notice.argument);
}
// The kind byte must lie between Interest and Terminated as numbered in NoticeKind. Only Interest
// notices may carry a message type or argument, so matching notices must send both as zero.
bool get_body(ByteReader& reader, NoticeFrame& message, std::string& why) {
    Notice& notice = message.notice;
    notice.subscription = reader.get_u64();
    const uint8_t kind = reader.get_u8();
    if (kind < static_cast<uint8_t>(NoticeKind::Interest) ||
        kind > static_cast<uint8_t>(NoticeKind::Terminated)) {
        why = "notice kind " + std::to_string(kind);
        return false;
    }
    notice.kind = static_cast<NoticeKind>(kind);
    if (!get_service(reader, notice.service, why))
        return false;
    notice.message_type = reader.get_u32();
    notice.argument = reader.get_u64();
    if (notice.kind != NoticeKind::Interest && (notice.message_type != 0 || notice.argument != 0)) {
        why = "a matching notice with a message";
        return false;
    }
    return true;
}

// Writes the header (kind code and a zero reserved u16), then the body, and moves the finished
// buffer out of the writer.
template <typename Message>
std::vector<uint8_t> encode_message(const Message& message) {
    ByteWriter writer;
    writer.put_u16(static_cast<uint16_t>(Message::kKind)).put_u16(0);
    put_body(writer, message);
    return std::move(writer).take();
}

// Size is checked before anything is read, so the reads below stay inside the frame. Errors found
// after the kind is known name the message. The upper bound refuses frames over kMaxFrameBytes
// whatever the transport passed.
Result<const MessageEntry*> read_header(ByteReader& reader, std::span<const uint8_t> frame,
                                        Direction direction) {
    if (frame.size() < kHeaderBytes)
        return Error(kIOReturnBadArgument,
                     "a frame of " + std::to_string(frame.size()) + " bytes has no header");
    if (frame.size() > kMaxFrameBytes)
        return Error(kIOReturnBadArgument,
                     "a frame of " + std::to_string(frame.size()) + " bytes is too long");
    const uint16_t code = reader.get_u16();
    const uint16_t reserved = reader.get_u16();
    const MessageEntry* entry = find_message(code);
    if (entry == nullptr)
        return Error(kIOReturnBadArgument, "unknown message kind " + std::to_string(code));
    if (reserved != 0)
        return Error(kIOReturnBadArgument, std::string(entry->name) + ": reserved header bits set");
    if (entry->direction != direction)
        return Error(kIOReturnBadArgument, std::string(entry->name) + " travels the other way");
    return entry;
}

// Decodes the body into the variant's alternative whose kind the header named.
template <typename Variant, std::size_t Index = 0>
Result<Variant> decode_body(const MessageEntry& entry, ByteReader& reader) {
    // Reaching the end of the variant means the table knows the kind but this direction's variant
    // has no alternative for it.
    if constexpr (Index == std::variant_size_v<Variant>) {
        return Error(kIOReturnBadArgument, std::string(entry.name) + " has no decoder");
    } else {
        using Message = std::variant_alternative_t<Index, Variant>;
        // Each step compares one alternative's kind at run time. The chain of alternatives is
        // fixed at compile time by Index.
        if (Message::kKind != entry.kind)
            return decode_body<Variant, Index + 1>(entry, reader);
        Message message;
        std::string why;
        if (!get_body(reader, message, why))
            return Error(kIOReturnBadArgument, std::string(entry.name) + ": " + why);
        // ok() being false means some read ran past the end; done() being false means bytes
        // remain. For example, a MapMemory body of 6 bytes reads its u32 and is refused as 2 bytes
        // too many.
        if (!reader.ok())
            return Error(kIOReturnBadArgument, std::string(entry.name) + ": the frame ends early");
        if (!reader.done())
            return Error(kIOReturnBadArgument, std::string(entry.name) + ": " +
                                                   std::to_string(reader.remaining()) + " bytes too many");
        return Variant(std::move(message));
    }
}

template <typename Variant>
Result<Variant> decode_frame(std::span<const uint8_t> frame, Direction direction) {
    ByteReader reader(frame);
    auto entry = read_header(reader, frame, direction);
    if (!entry.ok())
        return entry.error();
    return decode_body<Variant>(**entry, reader);
}

} // namespace

// Searches the table in order and returns the first entry whose kind equals code, or null.
const MessageEntry* find_message(uint16_t code) {
    for (const MessageEntry& entry : kMessages) {
        if (static_cast<uint16_t>(entry.kind) == code)
            return &entry;
    }
    return nullptr;
}

// True only when the kind is in the table and its role mask has the bit for this role.
bool allowed_on(Kind kind, Role role) {
    const MessageEntry* entry = find_message(static_cast<uint16_t>(kind));
    return entry != nullptr && (entry->roles & role_bit(role)) != 0;
}

std::string_view message_name(Kind kind) {
    const MessageEntry* entry = find_message(static_cast<uint16_t>(kind));
    return entry != nullptr ? entry->name : std::string_view("unknown");
}

// Defines one encode overload for each message in the list, all sharing encode_message.
#define CORVANE_IOKIT_WIRE_ENCODE(name, code, direction, roles)                                              \
    std::vector<uint8_t> encode(const name& message) {                                                       \
        return encode_message(message);                                                                      \
    }
CORVANE_IOKIT_WIRE_MESSAGES(CORVANE_IOKIT_WIRE_ENCODE)
#undef CORVANE_IOKIT_WIRE_ENCODE

std::vector<uint8_t> encode(const HostBound& message) {
    // Encodes whichever alternative the variant holds, giving the same bytes as that type's own
    // overload.
    return std::visit([](const auto& alternative) { return encode_message(alternative); }, message);
}

std::vector<uint8_t> encode(const ClientBound& message) {
    return std::visit([](const auto& alternative) { return encode_message(alternative); }, message);
}

// Reads only the kind. The reserved bits, direction, size limit and body are not checked, so a
// kind returned here can still fail to decode.
Result<Kind> peek_kind(std::span<const uint8_t> frame) {
    if (frame.size() < kHeaderBytes)
        return Error(kIOReturnBadArgument, "a frame without a header");
    ByteReader reader(frame);
    const MessageEntry* entry = find_message(reader.get_u16());
    if (entry == nullptr)
        return Error(kIOReturnBadArgument, "unknown message kind");
    return entry->kind;
}

// Host-bound frames must hold ToHost kinds; read_header refuses a ToClient kind here, and
// decode_client_bound does the reverse.
Result<HostBound> decode_host_bound(std::span<const uint8_t> frame) {
    return decode_frame<HostBound>(frame, Direction::ToHost);
}

Result<ClientBound> decode_client_bound(std::span<const uint8_t> frame) {
    return decode_frame<ClientBound>(frame, Direction::ToClient);
}

} // namespace corvane::iokit::wire
