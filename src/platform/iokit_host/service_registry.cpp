/*
 * Keeps the host's three tables — published services, open connections and notification ports —
 * each keyed by an id taken from its own counter, and routes each client request through them to
 * the service's driver. A connection owns the user client its service's driver created; a port
 * holds subscriptions and a sink that notices are handed to. publish, terminate and post_message
 * are the host-side events that fan notices out to matching subscriptions, and terminating also
 * erases the service's connections, destroying their user clients, before telling each
 * connection's observer. describe renders all three tables for the host's state dump.
 */
#include "platform/iokit_host/service_registry.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace corvane::iokit_host {

using base::Error;
using base::Result;
using base::Status;
using iokit::IOReturn;
using iokit::kIOReturnBadArgument;
using iokit::kIOReturnNoDevice;
using iokit::kIOReturnNoResources;
using iokit::kIOReturnNoSpace;
using iokit::kIOReturnNotOpen;
using iokit::kIOReturnSuccess;
using iokit::MatchEvent;
using iokit::Notice;
using iokit::NoticeKind;
using iokit::Service;

struct ServiceRegistry::ServiceRecord {
    Service service;
    std::shared_ptr<ServiceDriver> driver;
};

// observer may be null; it is told only when terminate removes the connection, not when
// close_connection does.
struct ServiceRegistry::ConnectionRecord {
    uint64_t id = 0;
    uint64_t service_id = 0;
    uint32_t type = 0;
    PeerCredentials peer;
    std::unique_ptr<UserClientDriver> user_client;
    ConnectionObserver* observer = nullptr;
    // Counts every call that found the connection, including calls later refused by
    // check_method_input.
    uint64_t calls = 0;
};

namespace {

// Which field is used depends on kind: Interest uses service_id only, FirstMatch and Terminated
// use class_name only.
struct PortSubscription {
    NoticeKind kind = NoticeKind::Interest;
    uint64_t service_id = 0; // general interest
    std::string class_name;  // first match and terminated
};

// 24 bytes hold "0x", at most 16 hex digits and the terminator.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

std::string describe_peer(const PeerCredentials& peer) {
    return "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

// Why `subscription` cannot join a port's `subscriptions`, if it cannot.
Status check_new_subscription(const std::map<uint64_t, PortSubscription>& subscriptions,
                              uint64_t subscription) {
    // Zero is refused with the same "taken" text as a duplicate; this check comes before the size
    // cap, so a taken id on a full port reports kIOReturnBadArgument, not kIOReturnNoResources.
    if (subscription == 0 || subscriptions.count(subscription) != 0)
        return Error(kIOReturnBadArgument, "subscription " + std::to_string(subscription) + " is taken");
    if (subscriptions.size() >= kMaxSubscriptionsPerPort)
        return Error(kIOReturnNoResources, "too many subscriptions on one port");
    return {};
}

} // namespace

struct ServiceRegistry::PortRecord {
    uint64_t id = 0;
    PeerCredentials peer;
    // Not owned; it must stay valid until close_port removes the record.
    NotificationSink* sink = nullptr;
    std::map<uint64_t, PortSubscription> subscriptions;
    uint64_t delivered = 0;
    uint64_t dropped = 0;
};

ServiceRegistry::ServiceRegistry() = default;

// The destructor body runs before any member is destroyed, so this ordering holds whatever order
// the members are declared in.
ServiceRegistry::~ServiceRegistry() {
    // User clients go before the services whose drivers they belong to.
    connections_.clear();
}

void ServiceRegistry::send_notice(PortRecord& port, const Notice& notice) {
    // The sink alone decides; a refused notice is counted as dropped and never retried.
    if (port.sink->deliver(notice))
        ++port.delivered;
    else
        ++port.dropped;
}

IOReturn ServiceRegistry::injected_fault(RegistryOperation operation) const {
    // Without a hook every operation succeeds; only match and open_connection consult it.
    return fault_hook_ ? fault_hook_(operation) : kIOReturnSuccess;
}

void ServiceRegistry::set_fault_hook(RegistryFaultHook hook) {
    fault_hook_ = std::move(hook);
}

// Services.

Result<Service> ServiceRegistry::publish(std::string class_name, std::shared_ptr<ServiceDriver> driver) {
    // Both checks run before an id is taken, so a refused publish consumes no id.
    if (!iokit::valid_class_name(class_name))
        return Error(kIOReturnBadArgument, "not a class name: \"" + class_name + "\"");
    if (!driver)
        return Error(kIOReturnBadArgument, "a service needs a driver");
    auto record = std::make_unique<ServiceRecord>();
    record->service = Service{next_service_id_++, std::move(class_name)};
    record->driver = std::move(driver);
    // Copied before the record is moved into the map, for the notices and the return value.
    const Service service = record->service;
    services_.emplace(service.registry_id, std::move(record));

    // Every FirstMatch subscription naming this class, on every port, gets a notice; Terminated
    // subscriptions are ignored here.
    for (auto& [port_id, port] : ports_) {
        for (const auto& [subscription, entry] : port->subscriptions) {
            if (entry.kind == NoticeKind::FirstMatch && entry.class_name == service.class_name)
                send_notice(*port, Notice{subscription, NoticeKind::FirstMatch, service, 0, 0});
        }
    }
    return service;
}

Status ServiceRegistry::terminate(uint64_t service_id) {
    auto found = services_.find(service_id);
    if (found == services_.end())
        return Error(kIOReturnNoDevice, "no service " + hex(service_id));
    // Copied because the record is erased below, while the Terminated notices still need it.
    const Service service = found->second->service;

    for (auto& [port_id, port] : ports_) {
        // Interest subscriptions on the service get a terminated message and are then erased, so
        // they never refer to a service id that no longer exists.
        for (auto entry = port->subscriptions.begin(); entry != port->subscriptions.end();) {
            if (entry->second.kind == NoticeKind::Interest && entry->second.service_id == service_id) {
                send_notice(*port, Notice{entry->first, NoticeKind::Interest, service,
                                          iokit::kIOMessageServiceIsTerminated, 0});
                entry = port->subscriptions.erase(entry);
            } else {
                ++entry;
            }
        }
    }

    // Observers are collected and told only after their connection records and the service are
    // gone, so closed_by_host cannot reach either.
    std::vector<ConnectionObserver*> observers;
    for (auto connection = connections_.begin(); connection != connections_.end();) {
        if (connection->second->service_id == service_id) {
            observers.push_back(connection->second->observer);
            // Erasing destroys the user client, which is how the driver learns the connection
            // ended; this happens before the service record, and with it the registry's hold on
            // the driver, is dropped.
            connection = connections_.erase(connection);
        } else {
            ++connection;
        }
    }
    services_.erase(found);
    for (ConnectionObserver* observer : observers) {
        if (observer != nullptr)
            observer->closed_by_host();
    }

    // Terminated subscriptions stay in place after notifying, so they fire again for each later
    // service of that class.
    for (auto& [port_id, port] : ports_) {
        for (const auto& [subscription, entry] : port->subscriptions) {
            if (entry.kind == NoticeKind::Terminated && entry.class_name == service.class_name)
                send_notice(*port, Notice{subscription, NoticeKind::Terminated, service, 0, 0});
        }
    }
    return {};
}

Status ServiceRegistry::post_message(uint64_t service_id, uint32_t message_type, uint64_t argument) {
    auto found = services_.find(service_id);
    if (found == services_.end())
        return Error(kIOReturnNoDevice, "no service " + hex(service_id));
    const Service& service = found->second->service;
    for (auto& [port_id, port] : ports_) {
        for (const auto& [subscription, entry] : port->subscriptions) {
            // Only Interest subscriptions on this exact service receive it; message_type and
            // argument travel unchanged in the notice.
            if (entry.kind == NoticeKind::Interest && entry.service_id == service_id)
                send_notice(*port,
                            Notice{subscription, NoticeKind::Interest, service, message_type, argument});
        }
    }
    return {};
}

Result<std::vector<Service>> ServiceRegistry::match(std::string_view class_name) {
    // The fault hook runs before name validation, so it can fail even a request with an invalid
    // name.
    if (IOReturn fault = injected_fault(RegistryOperation::MatchServices); fault != kIOReturnSuccess)
        return Error(fault, "matching failed by request");
    if (!iokit::valid_class_name(class_name))
        return Error(kIOReturnBadArgument, "not a class name: \"" + std::string(class_name) + "\"");
    std::vector<Service> matched;
    for (const auto& [id, record] : services_) {
        if (record->service.class_name == class_name)
            matched.push_back(record->service);
    }
    return matched;
}

std::optional<Service> ServiceRegistry::find_service(uint64_t service_id) const {
    auto found = services_.find(service_id);
    if (found == services_.end())
        return std::nullopt;
    return found->second->service;
}

// Connections.

Result<uint64_t> ServiceRegistry::open_connection(uint64_t service_id, uint32_t type,
                                                  const PeerCredentials& peer, ConnectionObserver* observer) {
    if (IOReturn fault = injected_fault(RegistryOperation::OpenService); fault != kIOReturnSuccess)
        return Error(fault, "opening failed by request");
    auto service = services_.find(service_id);
    if (service == services_.end())
        return Error(kIOReturnNoDevice, "no service " + hex(service_id));
    // If the driver refuses, nothing is recorded and no connection id is consumed.
    auto user_client = service->second->driver->new_user_client(type, peer);
    if (!user_client.ok())
        return user_client.error();
    auto record = std::make_unique<ConnectionRecord>();
    record->id = next_connection_id_++;
    record->service_id = service_id;
    record->type = type;
    record->peer = peer;
    record->user_client = std::move(*user_client);
    record->observer = observer;
    const uint64_t id = record->id;
    connections_.emplace(id, std::move(record));
    return id;
}

iokit::MethodResult ServiceRegistry::call_method(uint64_t connection_id, uint32_t selector,
                                                 const iokit::MethodInput& input) {
    iokit::MethodResult result;
    auto found = connections_.find(connection_id);
    if (found == connections_.end()) {
        result.code = kIOReturnNotOpen;
        return result;
    }
    ConnectionRecord& connection = *found->second;
    // Counted before validation, so the dump shows refused calls too.
    ++connection.calls;
    result.code = iokit::check_method_input(input);
    if (result.code != kIOReturnSuccess)
        return result;
    MethodCall call;
    call.selector = selector;
    call.scalars = input.scalars;
    call.structure = input.structure;
    call.scalar_output_count = input.scalar_output_count;
    call.structure_output_capacity = input.structure_output_capacity;
    call.peer = connection.peer;
    result = connection.user_client->external_method(call);
    // A driver that returns more than was asked for would break the caller's buffers.
    if (result.scalars.size() > input.scalar_output_count ||
        result.structure.size() > input.structure_output_capacity) {
        result = iokit::MethodResult{};
        result.code = kIOReturnNoSpace;
    }
    return result;
}

Result<const SharedArea*> ServiceRegistry::map_memory(uint64_t connection_id, uint32_t memory_type) {
    auto found = connections_.find(connection_id);
    if (found == connections_.end())
        return Error(kIOReturnNotOpen, "no connection");
    // The pointer belongs to the driver; the registry keeps no copy of it.
    return found->second->user_client->map_memory(memory_type);
}

IOReturn ServiceRegistry::unmap_memory(uint64_t connection_id, uint32_t memory_type) {
    auto found = connections_.find(connection_id);
    if (found == connections_.end())
        return kIOReturnNotOpen;
    return found->second->user_client->unmap_memory(memory_type);
}

Result<Service> ServiceRegistry::connection_service(uint64_t connection_id) const {
    auto found = connections_.find(connection_id);
    if (found == connections_.end())
        return Error(kIOReturnNotOpen, "no connection");
    // kIOReturnNotOpen means no such connection; kIOReturnNoDevice means the connection exists but
    // its service record does not.
    auto service = find_service(found->second->service_id);
    if (!service)
        return Error(kIOReturnNoDevice, "the service went away");
    return *service;
}

void ServiceRegistry::close_connection(uint64_t connection_id) {
    // Unknown ids are ignored; the observer is not called, since the caller is the one closing.
    connections_.erase(connection_id);
}

// Notification ports.

uint64_t ServiceRegistry::open_port(const PeerCredentials& peer, NotificationSink& sink) {
    auto record = std::make_unique<PortRecord>();
    record->id = next_port_id_++;
    record->peer = peer;
    // Only the address is stored; the caller keeps the sink alive until close_port.
    record->sink = &sink;
    const uint64_t id = record->id;
    ports_.emplace(id, std::move(record));
    return id;
}

Status ServiceRegistry::add_interest(uint64_t port_id, uint64_t subscription, uint64_t service_id) {
    auto port = ports_.find(port_id);
    if (port == ports_.end())
        return Error(kIOReturnBadArgument, "no port");
    // Checks run in this order — port, subscription id, service — and nothing is stored on any
    // failure.
    CORVANE_TRY(check_new_subscription(port->second->subscriptions, subscription));
    if (services_.count(service_id) == 0)
        return Error(kIOReturnNoDevice, "no service " + hex(service_id));
    port->second->subscriptions.emplace(subscription, PortSubscription{NoticeKind::Interest, service_id, {}});
    return {};
}

Result<std::vector<Service>> ServiceRegistry::add_matching(uint64_t port_id, uint64_t subscription,
                                                           MatchEvent event, std::string_view class_name) {
    auto port = ports_.find(port_id);
    if (port == ports_.end())
        return Error(kIOReturnBadArgument, "no port");
    CORVANE_TRY(check_new_subscription(port->second->subscriptions, subscription));
    if (!iokit::valid_class_name(class_name))
        return Error(kIOReturnBadArgument, "not a class name: \"" + std::string(class_name) + "\"");
    // The event's value is carried over unchanged, so publish and terminate later find this
    // subscription by that kind.
    const NoticeKind kind = static_cast<NoticeKind>(event);
    // Stored before existing services are collected; only FirstMatch reports them, so a Terminated
    // subscription returns an empty list.
    port->second->subscriptions.emplace(subscription, PortSubscription{kind, 0, std::string(class_name)});
    std::vector<Service> existing;
    if (event == MatchEvent::FirstMatch) {
        for (const auto& [id, record] : services_) {
            if (record->service.class_name == class_name)
                existing.push_back(record->service);
        }
    }
    return existing;
}

void ServiceRegistry::remove_subscription(uint64_t port_id, uint64_t subscription) {
    // An unknown port or subscription is silently ignored.
    if (auto port = ports_.find(port_id); port != ports_.end())
        port->second->subscriptions.erase(subscription);
}

void ServiceRegistry::close_port(uint64_t port_id) {
    // Once erased, the port's sink is no longer reached by any notice.
    ports_.erase(port_id);
}

std::size_t ServiceRegistry::connection_count() const {
    return connections_.size();
}

std::size_t ServiceRegistry::port_count() const {
    return ports_.size();
}

std::vector<std::string> ServiceRegistry::describe() const {
    std::vector<std::string> lines;
    // Per service, connections and Interest subscriptions are counted by scanning the other
    // tables, giving a line like "service 0x5 Foo: connections 2, interest subscriptions 1",
    // followed by the driver's own lines indented two spaces.
    for (const auto& [id, record] : services_) {
        std::size_t connections = 0;
        for (const auto& [connection_id, connection] : connections_)
            connections += connection->service_id == id ? 1 : 0;
        std::size_t interest = 0;
        for (const auto& [port_id, port] : ports_) {
            for (const auto& [subscription, entry] : port->subscriptions)
                interest += entry.kind == NoticeKind::Interest && entry.service_id == id ? 1 : 0;
        }
        lines.push_back("service " + hex(id) + " " + record->service.class_name + ": connections " +
                        std::to_string(connections) + ", interest subscriptions " + std::to_string(interest));
        std::vector<std::string> driver_lines;
        record->driver->describe(driver_lines);
        for (const std::string& line : driver_lines)
            lines.push_back("  " + line);
    }
    // Each connection is listed with its peer, service, type and call count, followed by its user
    // client's lines indented two spaces.
    for (const auto& [id, connection] : connections_) {
        lines.push_back("connection " + std::to_string(id) + ": " + describe_peer(connection->peer) +
                        ", service " + hex(connection->service_id) + ", type " +
                        std::to_string(connection->type) + ", calls " + std::to_string(connection->calls));
        std::vector<std::string> client_lines;
        connection->user_client->describe(client_lines);
        for (const std::string& line : client_lines)
            lines.push_back("  " + line);
    }
    for (const auto& [id, port] : ports_) {
        // Port lines show the sink's delivered and dropped counters as counted by send_notice.
        lines.push_back("port " + std::to_string(id) + ": " + describe_peer(port->peer) + ", subscriptions " +
                        std::to_string(port->subscriptions.size()) + ", delivered " +
                        std::to_string(port->delivered) + ", dropped " + std::to_string(port->dropped));
    }
    return lines;
}

} // namespace corvane::iokit_host
