/*
 * Hosts the mouse model over shared memory. Each user client owns a MouseConnection built on its
 * own memfd-backed allocator, turns the host's method calls into the model's SelectorCall, and
 * returns the SharedArea behind a mapped area so the host can pass it on. Every client shares the
 * service's MouseDriver and reads the service's wake function through a reference.
 */
#include "simdrivers/hosted_mouse_driver.h"

#include "platform/iokit_host/shared_area.h"

namespace corvane::simdrivers {

using base::Error;
using base::Result;

namespace {

class MemfdArea final : public AreaMemory {
public:
    explicit MemfdArea(std::unique_ptr<iokit_host::SharedArea> area) : area_(std::move(area)) {}
    [[nodiscard]] std::span<uint8_t> bytes() override { return area_->bytes(); }
    // map_memory uses this to give the host the area behind the bytes the model sees.
    [[nodiscard]] const iokit_host::SharedArea* shared() const { return area_.get(); }

private:
    std::unique_ptr<iokit_host::SharedArea> area_;
};

class MemfdAreaAllocator final : public AreaAllocator {
public:
    Result<std::unique_ptr<AreaMemory>> allocate(uint32_t size) override {
        auto area = iokit_host::SharedArea::create(size, "corvane-mouse-area");
        if (!area.ok())
            return area.error();
        return std::unique_ptr<AreaMemory>(new MemfdArea(std::move(*area)));
    }
};

class MouseUserClient final : public iokit_host::UserClientDriver {
public:
    MouseUserClient(MouseDriver& driver, const iokit_host::PeerCredentials& peer,
                    const std::function<void()>& wake)
        : driver_(driver), connection_(driver, allocator_, peer), wake_(wake) {}

    iokit::MethodResult external_method(const iokit_host::MethodCall& call) override {
        SelectorCall model_call;
        model_call.selector = call.selector;
        model_call.scalars = call.scalars;
        // Only the structure's length is passed to the model, not its bytes.
        model_call.structure_bytes = call.structure.size();
        model_call.scalar_output_count = call.scalar_output_count;
        model_call.structure_output_capacity = call.structure_output_capacity;
        iokit::MethodResult result = connection_.external_method(model_call);
        // Checked after every call, whatever its result; wake_ runs from inside the method call.
        if (driver_.state().has_messages() && wake_)
            wake_();
        return result;
    }

    Result<const iokit_host::SharedArea*> map_memory(uint32_t memory_type) override {
        auto area = connection_.map(memory_type);
        if (!area.ok())
            return area.error();
        // Every area of this connection came from its memfd allocator.
        return static_cast<const MemfdArea*>(*area)->shared();
    }

    iokit::IOReturn unmap_memory(uint32_t memory_type) override { return connection_.unmap(memory_type); }

    void describe(std::vector<std::string>& lines) const override { connection_.describe(lines); }

private:
    MouseDriver& driver_;
    // Declared before connection_, so it is constructed first and connection_ gets a reference to
    // a live allocator.
    MemfdAreaAllocator allocator_;
    MouseConnection connection_;
    // A reference to the service's wake_, so a later set_wake reaches existing clients; the
    // service must outlive them.
    const std::function<void()>& wake_;
};

} // namespace

Result<std::unique_ptr<iokit_host::UserClientDriver>>
MouseDriverService::new_user_client(uint32_t type, const iokit_host::PeerCredentials& peer) {
    if (type != kMouseUserClientType)
        return Error(iokit::kIOReturnBadArgument, "the mouse driver opens connections of type 0 only");
    return std::unique_ptr<iokit_host::UserClientDriver>(new MouseUserClient(driver_, peer, wake_));
}

void MouseDriverService::describe(std::vector<std::string>& lines) const {
    driver_.describe(lines);
}

} // namespace corvane::simdrivers
