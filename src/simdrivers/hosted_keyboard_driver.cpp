/*
 * Hosts the keyboard model: new_user_client checks the connection type and returns a user client
 * that hands method calls straight to the shared KeyboardDriver and refuses memory mapping.
 */
#include "simdrivers/hosted_keyboard_driver.h"

namespace corvane::simdrivers {

using base::Error;
using base::Result;

namespace {

class KeyboardUserClient final : public iokit_host::UserClientDriver {
public:
    // The model is told of each connection for the client's lifetime: opened on construction,
    // closed on destruction.
    explicit KeyboardUserClient(KeyboardDriver& model) : model_(model) { model_.connection_opened(); }
    ~KeyboardUserClient() override { model_.connection_closed(); }
    KeyboardUserClient(const KeyboardUserClient&) = delete;
    KeyboardUserClient& operator=(const KeyboardUserClient&) = delete;

    iokit::MethodResult external_method(const iokit_host::MethodCall& call) override {
        return model_.external_method(call);
    }
    Result<const iokit_host::SharedArea*> map_memory(uint32_t) override {
        return Error(iokit::kIOReturnUnsupported, "a keyboard has no memory to map");
    }
    iokit::IOReturn unmap_memory(uint32_t) override { return iokit::kIOReturnUnsupported; }
    void describe(std::vector<std::string>&) const override {}

private:
    KeyboardDriver& model_;
};

} // namespace

Result<std::unique_ptr<iokit_host::UserClientDriver>>
KeyboardDriverService::new_user_client(uint32_t type, const iokit_host::PeerCredentials&) {
    // The peer's credentials are not used here; only the type is checked, against the keyboard
    // API's user-client type.
    if (type != driverapi::keyboard::kUserClientType)
        return Error(iokit::kIOReturnBadArgument, "a keyboard opens connections of type 0 only");
    return std::unique_ptr<iokit_host::UserClientDriver>(new KeyboardUserClient(model_));
}

} // namespace corvane::simdrivers
