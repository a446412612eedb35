/*
 * Adapts a ServiceRegistry living in this process to the client-side iokit interfaces, so code
 * written against DriverServices reaches drivers by direct calls. InProcessDriverServices hands
 * out an InProcessMasterPort, which matches services through the registry, opens
 * InProcessUserClient connections that forward calls, maps and unmaps by connection id, and builds
 * notification ports whose transport registers an InboxSink so the registry pushes notices into a
 * NotificationInbox. The peer the registry records for every connection and port is this process,
 * with its effective ids. A user client whose connection id is 0 never opened or was closed by the
 * host, and answers kIOReturnNotAttached without touching the registry.
 */
#include "platform/iokit_host/in_process_backend.h"

#include "platform/iokit/notification_port.h"

#include <unistd.h>

#include <utility>

namespace corvane::iokit_host {

using base::Error;
using base::Result;
using base::Status;
using iokit::IOReturn;
using iokit::kIOReturnNotAttached;
using iokit::kIOReturnSuccess;
using iokit::MappedMemory;
using iokit::Service;

namespace {

// Effective uid and gid, not the real ones, are what the registry records and drivers see as the
// caller.
PeerCredentials own_credentials() {
    return PeerCredentials{getpid(), geteuid(), getegid()};
}

// Privately a ConnectionObserver so the registry can reach closed_by_host when it terminates the
// service, while clients only see the UserClient interface.
class InProcessUserClient final : public iokit::UserClient, private ConnectionObserver {
public:
    // A constructor cannot return a Result, so the open outcome goes out through `opened`; `this`
    // is registered as the observer, and on failure connection_id_ stays 0 and every later call is
    // refused.
    InProcessUserClient(ServiceRegistry& registry, uint64_t service_id, uint32_t type,
                        Result<uint64_t>& opened)
        : registry_(registry) {
        opened = registry_.open_connection(service_id, type, own_credentials(), this);
        if (opened.ok())
            connection_id_ = *opened;
    }
    // Skipped after closed_by_host, because the registry has already erased that connection record
    // itself.
    ~InProcessUserClient() override {
        if (connection_id_ != 0)
            registry_.close_connection(connection_id_);
    }

    // A detached client gets a result with only the code set: no scalars, no structure.
    iokit::MethodResult call_method(uint32_t selector, const iokit::MethodInput& input) override {
        if (connection_id_ == 0) {
            iokit::MethodResult result;
            result.code = kIOReturnNotAttached;
            return result;
        }
        return registry_.call_method(connection_id_, selector, input);
    }

    // The registry returns the driver's area; its fd and size are mapped once more here, so the
    // client's mapping and the driver's view share the same memory.
    Result<MappedMemory> map_memory(uint32_t memory_type) override {
        if (connection_id_ == 0)
            return Error(kIOReturnNotAttached, "the service went away");
        auto area = registry_.map_memory(connection_id_, memory_type);
        if (!area.ok())
            return area.error();
        return MappedMemory::map_shared((*area)->fd(), (*area)->size());
    }

    // The client's mapping is reset only when the driver agreed to unmap, so a refused unmap
    // leaves it usable.
    IOReturn unmap_memory(uint32_t memory_type, MappedMemory& mapping) override {
        if (connection_id_ == 0)
            return kIOReturnNotAttached;
        const IOReturn code = registry_.unmap_memory(connection_id_, memory_type);
        if (code == kIOReturnSuccess)
            mapping.reset();
        return code;
    }

    Result<Service> service() override {
        if (connection_id_ == 0)
            return Error(kIOReturnNotAttached, "the service went away");
        return registry_.connection_service(connection_id_);
    }

private:
    // Called by ServiceRegistry::terminate after the connection record is gone; zeroing the id
    // stops every later call and the destructor's close.
    void closed_by_host() override { connection_id_ = 0; }

    ServiceRegistry& registry_;
    uint64_t connection_id_ = 0;
};

// deliver always returns true, so the registry counts every notice to this port as delivered and
// none as dropped; the inbox holds notices until the port's dispatch runs.
class InboxSink final : public NotificationSink {
public:
    explicit InboxSink(std::shared_ptr<iokit::NotificationInbox> inbox) : inbox_(std::move(inbox)) {}
    bool deliver(const iokit::Notice& notice) override {
        inbox_->push(notice);
        return true;
    }

private:
    std::shared_ptr<iokit::NotificationInbox> inbox_;
};

class InProcessPortTransport final : public iokit::NotificationPort::Transport {
public:
    // sink_ is declared before port_id_, so it is built before open_port stores its address; the
    // destructor's close_port runs before sink_ is destroyed, so the registry never holds a
    // dangling sink.
    InProcessPortTransport(ServiceRegistry& registry, std::shared_ptr<iokit::NotificationInbox> inbox)
        : registry_(registry), sink_(std::move(inbox)),
          port_id_(registry_.open_port(own_credentials(), sink_)) {}
    ~InProcessPortTransport() override { registry_.close_port(port_id_); }

    Status add_interest(uint64_t subscription, const Service& service) override {
        return registry_.add_interest(port_id_, subscription, service.registry_id);
    }
    Result<std::vector<Service>> add_matching(uint64_t subscription, iokit::MatchEvent event,
                                              std::string_view class_name) override {
        return registry_.add_matching(port_id_, subscription, event, class_name);
    }
    void remove(uint64_t subscription) override { registry_.remove_subscription(port_id_, subscription); }
    // No descriptor to poll and nothing to receive: the registry pushes notices straight into the
    // inbox during publish, terminate and post_message.
    [[nodiscard]] int source_fd() const override { return -1; }
    Status receive() override { return {}; }

private:
    ServiceRegistry& registry_;
    InboxSink sink_;
    uint64_t port_id_;
};

class InProcessMasterPort final : public iokit::MasterPort {
public:
    explicit InProcessMasterPort(ServiceRegistry& registry) : registry_(registry) {}

    Result<std::vector<Service>> matching_services(std::string_view class_name) override {
        return registry_.match(class_name);
    }

    // The client is built before the outcome is known; on failure it is destroyed here, and with
    // id 0 its destructor closes nothing.
    Result<std::unique_ptr<iokit::UserClient>> open_service(const Service& service, uint32_t type) override {
        Result<uint64_t> opened(uint64_t{0});
        auto client = std::make_unique<InProcessUserClient>(registry_, service.registry_id, type, opened);
        if (!opened.ok())
            return opened.error();
        return std::unique_ptr<iokit::UserClient>(std::move(client));
    }

    Result<std::unique_ptr<iokit::NotificationPort>> create_notification_port() override {
        auto inbox = iokit::NotificationInbox::create();
        if (!inbox.ok())
            return inbox.error();
        // The transport's sink and the returned port share one inbox, so notices pushed by the
        // registry reach the port's dispatch.
        auto transport = std::make_unique<InProcessPortTransport>(registry_, *inbox);
        return iokit::NotificationPort::create(std::move(transport), std::move(*inbox));
    }

private:
    ServiceRegistry& registry_;
};

} // namespace

InProcessDriverServices::InProcessDriverServices(ServiceRegistry& registry) : registry_(registry) {}

Result<std::unique_ptr<iokit::MasterPort>> InProcessDriverServices::master_port() {
    // Checked only when a master port is requested; ports and connections obtained earlier keep
    // working after availability is switched off.
    if (availability_ == HostAvailability::Unavailable)
        return Error(iokit::kIOReturnNotFound, "no driver host (in-process host set unavailable)");
    return std::unique_ptr<iokit::MasterPort>(new InProcessMasterPort(registry_));
}

} // namespace corvane::iokit_host
