// Driver services: the stand-in for the platform's kernel-driver interface, as a port with backends.
//
// A process reaches driver services through a `DriverServices` backend chosen by `main`: the socket
// backend (socket_backend.h) talks to the driver host process; the in-process backend of
// platform/iokit_host hosts services inside the calling process, for tests. Through it a process gets a
// master port (a registry session) and, from that, matches services by class name, opens user-client
// connections and creates notification ports (notification_port.h).
//
// A `UserClient` is one open connection to one service: scalar and structure methods by selector, shared
// memory mapped by memory type, and the service behind the connection. Each connection is independent
// (its own socket in the socket backend), so memory-type numbers mean something only on their own
// connection, and a process that dies frees everything its connections held in the host.
//
// Errors: base::Result carrying the platform's codes (io_return.h); a method call returns its code and
// its outputs together, since a failed call may still carry an output the caller reads. Nothing here
// calls back: notifications go through a NotificationPort, delivered only from the run loop. Objects are
// used from one thread; a UserClient, MasterPort or NotificationPort may outlive the master port it came
// from but not its backend.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/io_return.h"
#include "platform/iokit/mapped_memory.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::iokit {

class NotificationPort;

// A service in the registry (the platform's service object): its registry id and class name.
struct Service {
    uint64_t registry_id = 0;
    std::string class_name;

    friend bool operator==(const Service&, const Service&) = default;
};

// Limits every backend applies to a method call.
inline constexpr std::size_t kMaxScalars = 16;
inline constexpr std::size_t kMaxStructureBytes = 4096;
inline constexpr std::size_t kMaxClassNameBytes = 127;

// Class names are 1 to 127 printable ASCII characters.
[[nodiscard]] bool valid_class_name(std::string_view name);

struct MethodInput {
    std::span<const uint64_t> scalars;
    std::span<const uint8_t> structure;
    uint32_t scalar_output_count = 0;       // how many scalars the caller takes back, at most kMaxScalars
    uint32_t structure_output_capacity = 0; // how many structure bytes, at most kMaxStructureBytes
};

// A method's return code and outputs. The driver may return fewer outputs than asked for, never more.
struct MethodResult {
    IOReturn code = kIOReturnSuccess;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;

    [[nodiscard]] bool ok() const { return code == kIOReturnSuccess; }
    // The scalar at `index`, or 0 when the driver returned fewer.
    [[nodiscard]] uint64_t scalar(std::size_t index) const {
        return index < scalars.size() ? scalars[index] : 0;
    }
};

class UserClient {
public:
    virtual ~UserClient() = default; // closes the connection

    virtual MethodResult call_method(uint32_t selector, const MethodInput& input) = 0;
    // Maps the connection's memory of `memory_type` anywhere in this process.
    virtual base::Result<MappedMemory> map_memory(uint32_t memory_type) = 0;
    // Tells the driver the mapping of `memory_type` is gone and, when it agrees, releases `mapping`.
    virtual IOReturn unmap_memory(uint32_t memory_type, MappedMemory& mapping) = 0;
    // The service this connection was opened on.
    virtual base::Result<Service> service() = 0;

    // Scalars in, `output_count` scalars out.
    MethodResult call_scalar_method(uint32_t selector, std::span<const uint64_t> scalars,
                                    uint32_t output_count);
    // A structure in, at most `output_capacity` structure bytes out.
    MethodResult call_structure_method(uint32_t selector, std::span<const uint8_t> structure,
                                       uint32_t output_capacity);
};

// A registry session.
class MasterPort {
public:
    virtual ~MasterPort() = default;

    // The services of exactly this class, oldest first; an empty list when none is registered.
    virtual base::Result<std::vector<Service>> matching_services(std::string_view class_name) = 0;
    // Opens a user-client connection of `type` on a service.
    virtual base::Result<std::unique_ptr<UserClient>> open_service(const Service& service, uint32_t type) = 0;
    virtual base::Result<std::unique_ptr<NotificationPort>> create_notification_port() = 0;
};

// The backend a program chose.
class DriverServices {
public:
    virtual ~DriverServices() = default;
    // Fails (kIOReturnNotFound, or kIOReturnUnsupported for a host of another protocol version) when no
    // driver host can be reached.
    virtual base::Result<std::unique_ptr<MasterPort>> master_port() = 0;
};

// Checks a method call against the limits above: kIOReturnBadArgument, or success.
IOReturn check_method_input(const MethodInput& input);

} // namespace corvane::iokit
