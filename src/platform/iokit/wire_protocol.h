// The driver-services wire protocol between clients and the driver host, declared in one place.
//
// Every socket is AF_UNIX SOCK_SEQPACKET, one frame per packet, in host byte order (both ends run on one
// machine). A frame is a 4-byte header (u16 message kind, u16 zero) and the message's fields. The table
// below lists every message with its direction and the socket roles it may travel on; encoding, the
// host's decoder and its dispatch are driven from it.
//
// A socket's first frame is Hello (magic, protocol version, role); the host answers HelloReply with its
// own version, and refuses a different version with kIOReturnUnsupported and closes. Roles:
//   Registry          matching services by class name (a master port)
//   Connection        one user-client connection: OpenService first, then methods and memory
//   NotificationPort  subscriptions; the host also sends Notice frames on it at any time
// Requests are answered in order, one reply each, except RemoveSubscription, which has none. A map
// reply carries the area's memfd as SCM_RIGHTS ancillary data.
//
// Decoders check everything: the kind, the direction, every count and length against the limits, class
// names, and that no byte is left over. A failure is kIOReturnBadArgument with a text saying why.
#pragma once

#include "platform/base/fourcc.h"
#include "platform/base/packed.h"
#include "platform/base/result.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/notification_port.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::iokit::wire {

inline constexpr uint32_t kMagic = base::fourcc("CVIO");
inline constexpr uint16_t kVersion = 1;
// No frame is longer; a longer packet is a malformed frame.
inline constexpr std::size_t kMaxFrameBytes = 16384;
inline constexpr std::size_t kHeaderBytes = 4;
inline constexpr std::size_t kMaxServicesPerReply = 256;

enum class Role : uint16_t { Registry = 1, Connection = 2, NotificationPort = 3 };
enum class Direction : uint8_t { ToHost, ToClient };

// Bit masks of roles, for the table.
enum RoleMask : uint8_t {
    kRegistryRole = 1u << 0,
    kConnectionRole = 1u << 1,
    kPortRole = 1u << 2,
    kAnyRole = kRegistryRole | kConnectionRole | kPortRole,
};

// name, kind, direction, roles
#define CORVANE_IOKIT_WIRE_MESSAGES(X)                                                                       \
    X(Hello, 0x01, ToHost, kAnyRole)                                                                         \
    X(HelloReply, 0x02, ToClient, kAnyRole)                                                                  \
    X(MatchServices, 0x10, ToHost, kRegistryRole)                                                            \
    X(MatchReply, 0x11, ToClient, kRegistryRole)                                                             \
    X(OpenService, 0x20, ToHost, kConnectionRole)                                                            \
    X(OpenReply, 0x21, ToClient, kConnectionRole)                                                            \
    X(CallMethod, 0x22, ToHost, kConnectionRole)                                                             \
    X(MethodReply, 0x23, ToClient, kConnectionRole)                                                          \
    X(MapMemory, 0x24, ToHost, kConnectionRole)                                                              \
    X(MapReply, 0x25, ToClient, kConnectionRole)                                                             \
    X(UnmapMemory, 0x26, ToHost, kConnectionRole)                                                            \
    X(UnmapReply, 0x27, ToClient, kConnectionRole)                                                           \
    X(GetService, 0x28, ToHost, kConnectionRole)                                                             \
    X(ServiceReply, 0x29, ToClient, kConnectionRole)                                                         \
    X(AddInterest, 0x30, ToHost, kPortRole)                                                                  \
    X(AddMatching, 0x31, ToHost, kPortRole)                                                                  \
    X(RemoveSubscription, 0x32, ToHost, kPortRole)                                                           \
    X(SubscribeReply, 0x33, ToClient, kPortRole)                                                             \
    X(NoticeFrame, 0x40, ToClient, kPortRole)

enum class Kind : uint16_t {
#define CORVANE_IOKIT_WIRE_KIND(name, code, direction, roles) name = code,
    CORVANE_IOKIT_WIRE_MESSAGES(CORVANE_IOKIT_WIRE_KIND)
#undef CORVANE_IOKIT_WIRE_KIND
};

struct MessageEntry {
    Kind kind;
    std::string_view name;
    Direction direction;
    uint8_t roles;
};

// The table's entry for a kind code, or null for an unknown code.
const MessageEntry* find_message(uint16_t code);
[[nodiscard]] bool allowed_on(Kind kind, Role role);
[[nodiscard]] std::string_view message_name(Kind kind);

// Messages. Each writes and reads its fields after the header.

struct Hello {
    static constexpr Kind kKind = Kind::Hello;
    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    Role role = Role::Registry;
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct HelloReply {
    static constexpr Kind kKind = Kind::HelloReply;
    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    IOReturn code = kIOReturnSuccess;
    friend bool operator==(const HelloReply&, const HelloReply&) = default;
};

struct MatchServices {
    static constexpr Kind kKind = Kind::MatchServices;
    std::string class_name;
    friend bool operator==(const MatchServices&, const MatchServices&) = default;
};

struct MatchReply {
    static constexpr Kind kKind = Kind::MatchReply;
    IOReturn code = kIOReturnSuccess;
    std::vector<Service> services;
    friend bool operator==(const MatchReply&, const MatchReply&) = default;
};

struct OpenService {
    static constexpr Kind kKind = Kind::OpenService;
    uint64_t service_id = 0;
    uint32_t type = 0;
    friend bool operator==(const OpenService&, const OpenService&) = default;
};

struct OpenReply {
    static constexpr Kind kKind = Kind::OpenReply;
    IOReturn code = kIOReturnSuccess;
    uint64_t connection_id = 0;
    friend bool operator==(const OpenReply&, const OpenReply&) = default;
};

struct CallMethod {
    static constexpr Kind kKind = Kind::CallMethod;
    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    uint32_t scalar_output_count = 0;
    uint32_t structure_output_capacity = 0;
    friend bool operator==(const CallMethod&, const CallMethod&) = default;
};

struct MethodReply {
    static constexpr Kind kKind = Kind::MethodReply;
    IOReturn code = kIOReturnSuccess;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    friend bool operator==(const MethodReply&, const MethodReply&) = default;
};

struct MapMemory {
    static constexpr Kind kKind = Kind::MapMemory;
    uint32_t memory_type = 0;
    friend bool operator==(const MapMemory&, const MapMemory&) = default;
};

// On success the frame carries the area's fd.
struct MapReply {
    static constexpr Kind kKind = Kind::MapReply;
    IOReturn code = kIOReturnSuccess;
    uint64_t size = 0;
    friend bool operator==(const MapReply&, const MapReply&) = default;
};

struct UnmapMemory {
    static constexpr Kind kKind = Kind::UnmapMemory;
    uint32_t memory_type = 0;
    friend bool operator==(const UnmapMemory&, const UnmapMemory&) = default;
};

struct UnmapReply {
    static constexpr Kind kKind = Kind::UnmapReply;
    IOReturn code = kIOReturnSuccess;
    friend bool operator==(const UnmapReply&, const UnmapReply&) = default;
};

struct GetService {
    static constexpr Kind kKind = Kind::GetService;
    friend bool operator==(const GetService&, const GetService&) = default;
};

struct ServiceReply {
    static constexpr Kind kKind = Kind::ServiceReply;
    IOReturn code = kIOReturnSuccess;
    Service service;
    friend bool operator==(const ServiceReply&, const ServiceReply&) = default;
};

struct AddInterest {
    static constexpr Kind kKind = Kind::AddInterest;
    uint64_t subscription = 0;
    uint64_t service_id = 0;
    friend bool operator==(const AddInterest&, const AddInterest&) = default;
};

struct AddMatching {
    static constexpr Kind kKind = Kind::AddMatching;
    uint64_t subscription = 0;
    MatchEvent event = MatchEvent::FirstMatch;
    std::string class_name;
    friend bool operator==(const AddMatching&, const AddMatching&) = default;
};

struct RemoveSubscription {
    static constexpr Kind kKind = Kind::RemoveSubscription;
    uint64_t subscription = 0;
    friend bool operator==(const RemoveSubscription&, const RemoveSubscription&) = default;
};

// Answers AddInterest and AddMatching; for a first match, the services already present.
struct SubscribeReply {
    static constexpr Kind kKind = Kind::SubscribeReply;
    IOReturn code = kIOReturnSuccess;
    std::vector<Service> services;
    friend bool operator==(const SubscribeReply&, const SubscribeReply&) = default;
};

struct NoticeFrame {
    static constexpr Kind kKind = Kind::NoticeFrame;
    Notice notice;
    friend bool operator==(const NoticeFrame&, const NoticeFrame&) = default;
};

// What a client may send.
using HostBound = std::variant<Hello, MatchServices, OpenService, CallMethod, MapMemory, UnmapMemory,
                               GetService, AddInterest, AddMatching, RemoveSubscription>;
// What the host may send.
using ClientBound = std::variant<HelloReply, MatchReply, OpenReply, MethodReply, MapReply, UnmapReply,
                                 ServiceReply, SubscribeReply, NoticeFrame>;

// Encoding. Every message of the table has an overload.
#define CORVANE_IOKIT_WIRE_ENCODE(name, code, direction, roles)                                              \
    std::vector<uint8_t> encode(const name& message);
CORVANE_IOKIT_WIRE_MESSAGES(CORVANE_IOKIT_WIRE_ENCODE)
#undef CORVANE_IOKIT_WIRE_ENCODE

std::vector<uint8_t> encode(const HostBound& message);
std::vector<uint8_t> encode(const ClientBound& message);

// The kind of a frame, or an error when it has no valid header.
base::Result<Kind> peek_kind(std::span<const uint8_t> frame);

// The host's decoder: any client message.
base::Result<HostBound> decode_host_bound(std::span<const uint8_t> frame);
// The client's decoder: any host message.
base::Result<ClientBound> decode_client_bound(std::span<const uint8_t> frame);

} // namespace corvane::iokit::wire
