// The driver host's registry: published services, open user-client connections and notification ports,
// independent of how clients reach it. The socket host (socket_host.h) serves it to other processes;
// the in-process backend (in_process_backend.h) to the calling process.
//
// Services are matched by exact class name and get registry ids that are never reused. Publishing a
// service sends first-match notices; terminating one sends kIOMessageServiceIsTerminated to its
// general-interest subscribers, closes every connection opened on it (their user clients are destroyed
// and their observers told) and then sends terminated notices. Connection and port ids are the host's
// own and never travel to clients; a connection's memory types are its driver's business.
//
// Notices go to a port's NotificationSink at once; a sink that cannot take one drops it (counted). Sinks
// and observers are owned by the transport and must stay alive until their port or connection is closed.
//
// Errors: kIOReturnBadArgument for unknown ids, invalid class names or duplicate subscription ids,
// kIOReturnNoDevice for a service that is not (or no longer) registered, kIOReturnNoResources beyond a
// port's subscription limit, a driver's own codes, and whatever the fault hook returns. Single-threaded.
#pragma once

#include "platform/base/result.h"
#include "platform/iokit/driver_services.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit_host/service_driver.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::iokit_host {

inline constexpr std::size_t kMaxSubscriptionsPerPort = 64;

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    // False when the notice could not be handed over.
    virtual bool deliver(const iokit::Notice& notice) = 0;
};

class ConnectionObserver {
public:
    virtual ~ConnectionObserver() = default;
    // The host closed the connection because its service went away; the connection is already gone.
    virtual void closed_by_host() = 0;
};

// Registry operations a simulation can make fail.
enum class RegistryOperation { MatchServices, OpenService };
using RegistryFaultHook = std::function<iokit::IOReturn(RegistryOperation operation)>;

class ServiceRegistry {
public:
    ServiceRegistry();
    ~ServiceRegistry();
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // Services.
    base::Result<iokit::Service> publish(std::string class_name, std::shared_ptr<ServiceDriver> driver);
    base::Status terminate(uint64_t service_id);
    // A general-interest message from a service to its subscribers.
    base::Status post_message(uint64_t service_id, uint32_t message_type, uint64_t argument);
    base::Result<std::vector<iokit::Service>> match(std::string_view class_name);
    [[nodiscard]] std::optional<iokit::Service> find_service(uint64_t service_id) const;

    // Connections.
    base::Result<uint64_t> open_connection(uint64_t service_id, uint32_t type, const PeerCredentials& peer,
                                           ConnectionObserver* observer);
    iokit::MethodResult call_method(uint64_t connection_id, uint32_t selector,
                                    const iokit::MethodInput& input);
    base::Result<const SharedArea*> map_memory(uint64_t connection_id, uint32_t memory_type);
    iokit::IOReturn unmap_memory(uint64_t connection_id, uint32_t memory_type);
    base::Result<iokit::Service> connection_service(uint64_t connection_id) const;
    // Destroys the connection's user client; nothing when the id is unknown.
    void close_connection(uint64_t connection_id);

    // Notification ports.
    uint64_t open_port(const PeerCredentials& peer, NotificationSink& sink);
    base::Status add_interest(uint64_t port_id, uint64_t subscription, uint64_t service_id);
    // For a first match, the services already registered.
    base::Result<std::vector<iokit::Service>> add_matching(uint64_t port_id, uint64_t subscription,
                                                           iokit::MatchEvent event,
                                                           std::string_view class_name);
    void remove_subscription(uint64_t port_id, uint64_t subscription);
    void close_port(uint64_t port_id);

    void set_fault_hook(RegistryFaultHook hook);

    [[nodiscard]] std::size_t connection_count() const;
    [[nodiscard]] std::size_t port_count() const;
    // The state, one line per service, connection and port, with what their drivers add indented.
    [[nodiscard]] std::vector<std::string> describe() const;

private:
    struct ServiceRecord;
    struct ConnectionRecord;
    struct PortRecord;

    void send_notice(PortRecord& port, const iokit::Notice& notice);
    iokit::IOReturn injected_fault(RegistryOperation operation) const;

    uint64_t next_service_id_ = 0x1000;
    uint64_t next_connection_id_ = 1;
    uint64_t next_port_id_ = 1;
    std::map<uint64_t, std::unique_ptr<ServiceRecord>> services_;
    std::map<uint64_t, std::unique_ptr<ConnectionRecord>> connections_;
    std::map<uint64_t, std::unique_ptr<PortRecord>> ports_;
    RegistryFaultHook fault_hook_;
};

} // namespace corvane::iokit_host
