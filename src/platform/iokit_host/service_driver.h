// What a hosted driver implements: the service (one per published driver instance) and its user
// clients (one per open connection). The registry (service_registry.h) calls these, always from the
// host's run loop and never re-entrantly; a driver never calls back into the registry from inside them.
//
// A user client owns what its connection holds (shared areas, claims). Destroying it is how the host
// tells the driver the connection is gone, whether the client closed it, died, or the service went away.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit_host/shared_area.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace corvane::iokit_host {

using iokit::PeerCredentials;

// One method call as the driver sees it. The registry has checked the counts against the protocol's
// limits; the driver checks them against its own selector's needs.
struct MethodCall {
    uint32_t selector = 0;
    std::span<const uint64_t> scalars;
    std::span<const uint8_t> structure;
    uint32_t scalar_output_count = 0;
    uint32_t structure_output_capacity = 0;
    PeerCredentials peer; // who called, for requests that name a user
};

class UserClientDriver {
public:
    virtual ~UserClientDriver() = default;

    // The outputs must not exceed the counts the caller asked for.
    virtual iokit::MethodResult external_method(const MethodCall& call) = 0;
    // The area a client maps as `memory_type`; it must stay alive until this user client is destroyed
    // or the driver releases it.
    virtual base::Result<const SharedArea*> map_memory(uint32_t memory_type) = 0;
    virtual iokit::IOReturn unmap_memory(uint32_t memory_type) = 0;
    // Lines for the host's state dump (areas, claims).
    virtual void describe(std::vector<std::string>& lines) const = 0;
};

class ServiceDriver {
public:
    virtual ~ServiceDriver() = default;

    virtual base::Result<std::unique_ptr<UserClientDriver>> new_user_client(uint32_t type,
                                                                            const PeerCredentials& peer) = 0;
    // Lines for the host's state dump (counters, state shared by the connections).
    virtual void describe(std::vector<std::string>& lines) const = 0;
};

} // namespace corvane::iokit_host
