/*
 * Implements driver services over sockets as a chain of objects, each owning one greeted socket.
 * SocketDriverServices opens a Registry session for each master port. SocketMasterPort answers
 * matching queries on that session and opens a fresh Connection or NotificationPort session, at
 * the same path, for each user client or notification port it makes. Each call is one strict
 * request and reply through Session::exchange. After a transport or protocol failure, a Session is
 * marked broken, and later calls on it fail with kIOReturnNotOpen without touching the socket.
 */
#include "platform/iokit/socket_backend.h"

#include "platform/base/paths.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit/seqpacket.h"
#include "platform/iokit/wire_protocol.h"

#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace corvane::iokit {

using base::Error;
using base::Result;
using base::Status;

namespace {

// One greeted socket and its strict request-and-reply exchange. Notices met while waiting for a reply
// go to `on_notice` (a notification port's inbox); on any other socket a notice is a protocol breach.
class Session {
public:
    Session(base::UniqueFd socket, std::filesystem::path path)
        : socket_(std::move(socket)), path_(std::move(path)) {}

    // Connects with kReplyTimeout as the socket's send and receive limit, then sends Hello with
    // the given role. The socket is kept only if the HelloReply passes every check. The magic is
    // checked first, so a server that is not a driver host is not reported as a version mismatch.
    // A host answering kIOReturnUnsupported is reported with both versions even when the version
    // field matches.
    static Result<Session> open(const std::filesystem::path& path, wire::Role role) {
        auto socket = connect_seqpacket(path, kReplyTimeout);
        if (!socket.ok())
            return socket.error();
        Session session(std::move(*socket), path);
        wire::Hello hello;
        hello.role = role;
        // No fd is expected with the greeting, so one that arrives breaks the session.
        auto reply = session.exchange<wire::HelloReply>(wire::encode(hello), nullptr);
        if (!reply.ok())
            return reply.error();
        if (reply->magic != wire::kMagic)
            return Error(kIOReturnIPCError, path.string() + " is not a driver host");
        if (reply->version != wire::kVersion || reply->code == kIOReturnUnsupported)
            return Error(kIOReturnUnsupported, "the driver host at " + path.string() +
                                                   " speaks protocol version " +
                                                   std::to_string(reply->version) + "; this program speaks " +
                                                   std::to_string(wire::kVersion));
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "the driver host refused the connection");
        return session;
    }

    [[nodiscard]] int fd() const { return socket_.get(); }
    [[nodiscard]] bool broken() const { return broken_; }

    Status send(const std::vector<uint8_t>& frame) {
        if (broken_)
            return Error(kIOReturnNotOpen, "the connection to the driver host is closed");
        auto sent = send_frame(socket_.get(), frame, -1, Wait::Block);
        if (!sent.ok())
            return fail(sent.error());
        return {};
    }

    // Sends a request and waits for the reply of type Reply; `fd` receives the fd the reply carried.
    template <typename Reply>
    Result<Reply> exchange(const std::vector<uint8_t>& request, base::UniqueFd* fd,
                           const std::function<void(Notice)>& on_notice = {}) {
        // send has already run fail, so its error is returned as is rather than wrapped a second
        // time.
        if (auto sent = send(request); !sent.ok())
            return sent.error();
        for (;;) {
            auto frame = receive_frame(socket_.get(), wire::kMaxFrameBytes, Wait::Block);
            if (!frame.ok())
                return fail(frame.error());
            auto message = wire::decode_client_bound((*frame)->bytes);
            if (!message.ok())
                return fail(message.error());
            // Notices are consumed only when a handler is given. With no handler, a notice reaches
            // the get_if below and breaks the session as an out-of-turn answer.
            if (auto* notice = std::get_if<wire::NoticeFrame>(&*message); notice != nullptr && on_notice) {
                if ((*frame)->fd.valid())
                    return fail(Error(kIOReturnBadArgument, "a notice with an fd"));
                on_notice(std::move(notice->notice));
                continue;
            }
            auto* reply = std::get_if<Reply>(&*message);
            if (reply == nullptr)
                return fail(Error(kIOReturnBadArgument, "the driver host answered out of turn"));
            // An fd is accepted only when the caller gave somewhere to put it. Whatever came,
            // valid or not, then replaces *fd, so callers check validity themselves, as map_memory
            // does.
            if ((*frame)->fd.valid() && fd == nullptr)
                return fail(Error(kIOReturnBadArgument, "an unexpected fd from the driver host"));
            if (fd != nullptr)
                *fd = std::move((*frame)->fd);
            return std::move(*reply);
        }
    }

    // Notices that wait on the socket, without blocking.
    Status receive_notices(const std::function<void(Notice)>& on_notice) {
        if (broken_)
            return Error(kIOReturnNotOpen, "the connection to the driver host is closed");
        // Drains frames until a NoWait receive finds nothing waiting. No request is outstanding
        // here, so each frame must be a notice without an fd.
        for (;;) {
            auto frame = receive_frame(socket_.get(), wire::kMaxFrameBytes, Wait::NoWait);
            if (!frame.ok())
                return fail(frame.error());
            if (!frame->has_value())
                return {};
            auto message = wire::decode_client_bound((*frame)->bytes);
            if (!message.ok())
                return fail(message.error());
            auto* notice = std::get_if<wire::NoticeFrame>(&*message);
            if (notice == nullptr || (*frame)->fd.valid())
                return fail(Error(kIOReturnBadArgument, "the driver host sent a reply nobody asked for"));
            on_notice(std::move(notice->notice));
        }
    }

private:
    // The first failure is reported as an IPC failure; the socket is not used again.
    Error fail(const Error& error) {
        // A closed peer (kIOReturnNotOpen) stays kIOReturnNotOpen. A time-out, a decode error or a
        // stray fd all become kIOReturnIPCError. The message is prefixed with the socket path.
        broken_ = true;
        const int32_t code = error.code() == kIOReturnNotOpen ? kIOReturnNotOpen : kIOReturnIPCError;
        return Error(code, path_.string() + ": " + error.context());
    }

    base::UniqueFd socket_;
    std::filesystem::path path_;
    // Once set, this is never cleared, so talking to the host again takes a new Session.
    bool broken_ = false;
};

class SocketUserClient final : public UserClient {
public:
    explicit SocketUserClient(Session session) : session_(std::move(session)) {}

    MethodResult call_method(uint32_t selector, const MethodInput& input) override {
        MethodResult result;
        // A request that check_method_input rejects is never sent, so the session is untouched.
        result.code = check_method_input(input);
        if (result.code != kIOReturnSuccess)
            return result;
        wire::CallMethod request;
        request.selector = selector;
        request.scalars.assign(input.scalars.begin(), input.scalars.end());
        request.structure.assign(input.structure.begin(), input.structure.end());
        request.scalar_output_count = input.scalar_output_count;
        request.structure_output_capacity = input.structure_output_capacity;
        auto reply = session_.exchange<wire::MethodReply>(wire::encode(request), nullptr);
        if (!reply.ok()) {
            result.code = reply.code();
            return result;
        }
        // The host may not return more than the caller made room for. For example, a
        // scalar_output_count of 2 with three scalars back gives kIOReturnIPCError. This check
        // does not break the session.
        if (reply->scalars.size() > input.scalar_output_count ||
            reply->structure.size() > input.structure_output_capacity) {
            result.code = kIOReturnIPCError;
            return result;
        }
        // The host's own code is passed through even when it reports failure, together with any
        // outputs it sent.
        result.code = reply->code;
        result.scalars = std::move(reply->scalars);
        result.structure = std::move(reply->structure);
        return result;
    }

    Result<MappedMemory> map_memory(uint32_t memory_type) override {
        wire::MapMemory request;
        request.memory_type = memory_type;
        base::UniqueFd area;
        // The reply carries the shared memory as an fd, which exchange moves into area.
        auto reply = session_.exchange<wire::MapReply>(wire::encode(request), &area);
        if (!reply.ok())
            return reply.error();
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "the driver refused to map memory type " + std::to_string(memory_type));
        if (!area.valid())
            return Error(kIOReturnIPCError, "the driver host mapped memory without passing it");
        // The mapping's length comes from the reply's size field.
        return MappedMemory::map_shared(area.get(), static_cast<std::size_t>(reply->size));
    }

    IOReturn unmap_memory(uint32_t memory_type, MappedMemory& mapping) override {
        wire::UnmapMemory request;
        request.memory_type = memory_type;
        auto reply = session_.exchange<wire::UnmapReply>(wire::encode(request), nullptr);
        if (!reply.ok())
            return reply.code();
        // The caller's mapping is reset only when the host agrees. On any failure it stays mapped.
        if (reply->code == kIOReturnSuccess)
            mapping.reset();
        return reply->code;
    }

    Result<Service> service() override {
        auto reply = session_.exchange<wire::ServiceReply>(wire::encode(wire::GetService{}), nullptr);
        if (!reply.ok())
            return reply.error();
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "the connection has no service");
        return std::move(reply->service);
    }

private:
    Session session_;
};

class SocketPortTransport final : public NotificationPort::Transport {
public:
    SocketPortTransport(Session session, std::shared_ptr<NotificationInbox> inbox)
        : session_(std::move(session)), inbox_(std::move(inbox)) {}

    Status add_interest(uint64_t subscription, const Service& service) override {
        wire::AddInterest request;
        request.subscription = subscription;
        request.service_id = service.registry_id;
        // Interest subscriptions only report success, so the service list in the reply is dropped.
        auto reply = subscribe(wire::encode(request));
        if (!reply.ok())
            return reply.error();
        return {};
    }

    Result<std::vector<Service>> add_matching(uint64_t subscription, MatchEvent event,
                                              std::string_view class_name) override {
        wire::AddMatching request;
        request.subscription = subscription;
        request.event = event;
        request.class_name = std::string(class_name);
        return subscribe(wire::encode(request));
    }

    // Nothing waits for a reply and any error is discarded, though a failed send still marks the
    // session broken.
    void remove(uint64_t subscription) override {
        wire::RemoveSubscription request;
        request.subscription = subscription;
        (void)session_.send(wire::encode(request));
    }

    [[nodiscard]] int source_fd() const override { return session_.fd(); }

    Status receive() override {
        return session_.receive_notices([this](Notice notice) { inbox_->push(std::move(notice)); });
    }

private:
    // Notices that arrive before the SubscribeReply go to the same inbox that receive fills. This
    // way a subscription's first notices are neither lost nor treated as a breach.
    Result<std::vector<Service>> subscribe(const std::vector<uint8_t>& request) {
        auto reply = session_.exchange<wire::SubscribeReply>(
            request, nullptr, [this](Notice notice) { inbox_->push(std::move(notice)); });
        if (!reply.ok())
            return reply.error();
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "the driver host refused the notification");
        return std::move(reply->services);
    }

    Session session_;
    std::shared_ptr<NotificationInbox> inbox_;
};

class SocketMasterPort final : public MasterPort {
public:
    SocketMasterPort(Session session, std::filesystem::path path)
        : session_(std::move(session)), path_(std::move(path)) {}

    Result<std::vector<Service>> matching_services(std::string_view class_name) override {
        // The name is checked locally with the same valid_class_name the decoder uses, so a bad
        // name fails without a round trip.
        if (!valid_class_name(class_name))
            return Error(kIOReturnBadArgument, "not a class name: \"" + std::string(class_name) + "\"");
        wire::MatchServices request;
        request.class_name = std::string(class_name);
        auto reply = session_.exchange<wire::MatchReply>(wire::encode(request), nullptr);
        if (!reply.ok())
            return reply.error();
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "matching " + request.class_name + " failed");
        return std::move(reply->services);
    }

    Result<std::unique_ptr<UserClient>> open_service(const Service& service, uint32_t type) override {
        // Each user client gets its own socket, and the master port's session stays free for
        // matching.
        auto session = Session::open(path_, wire::Role::Connection);
        if (!session.ok())
            return session.error();
        wire::OpenService request;
        request.service_id = service.registry_id;
        request.type = type;
        auto reply = session->exchange<wire::OpenReply>(wire::encode(request), nullptr);
        if (!reply.ok())
            return reply.error();
        if (reply->code != kIOReturnSuccess)
            return Error(reply->code, "service " + service.class_name + " refused a connection of type " +
                                          std::to_string(type));
        // The session moves into the client only after the host accepts. On any earlier return it
        // is destroyed here, along with its socket.
        return std::unique_ptr<UserClient>(new SocketUserClient(std::move(*session)));
    }

    Result<std::unique_ptr<NotificationPort>> create_notification_port() override {
        auto session = Session::open(path_, wire::Role::NotificationPort);
        if (!session.ok())
            return session.error();
        // One inbox is shared: the transport pushes notices into it, and it is also handed to
        // NotificationPort::create.
        auto inbox = NotificationInbox::create();
        if (!inbox.ok())
            return inbox.error();
        auto transport = std::make_unique<SocketPortTransport>(std::move(*session), *inbox);
        return NotificationPort::create(std::move(transport), std::move(*inbox));
    }

private:
    Session session_;
    std::filesystem::path path_;
};

class SocketDriverServices final : public DriverServices {
public:
    explicit SocketDriverServices(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

    Result<std::unique_ptr<MasterPort>> master_port() override {
        // Without a fixed path, the registry path is resolved anew on each call.
        std::filesystem::path path = path_ ? *path_ : base::paths::driver_registry_socket();
        auto session = Session::open(path, wire::Role::Registry);
        if (!session.ok())
            return session.error();
        // The path is handed on so the master port's later sessions reach the same host.
        return std::unique_ptr<MasterPort>(new SocketMasterPort(std::move(*session), std::move(path)));
    }

private:
    std::optional<std::filesystem::path> path_;
};

} // namespace

std::unique_ptr<DriverServices>
make_socket_driver_services(std::optional<std::filesystem::path> registry_socket) {
    return std::make_unique<SocketDriverServices>(std::move(registry_socket));
}

} // namespace corvane::iokit
