/*
 * Implements the simulated mouse's firmware method, its dump lines, and the service that opens
 * connections to it. Each connection gets an AdbIdUserClient that forwards method calls to the
 * single model held by the service, so every connection shares the same counters and last input.
 * Calls are checked for selector, then shape, then the user gate, and only a call that passes all
 * three is counted as a firmware call and recorded.
 */
#include "simdrivers/adb_id_mouse.h"

#include <algorithm>
#include <cstdio>

namespace corvane::simdrivers {

using base::Error;
using base::Result;

namespace {

// Holds a reference to the service's model, so a client must not outlive the service that made it.
class AdbIdUserClient final : public iokit_host::UserClientDriver {
public:
    explicit AdbIdUserClient(AdbIdMouse& model) : model_(model) {}

    iokit::MethodResult external_method(const iokit_host::MethodCall& call) override {
        return model_.external_method(call);
    }
    Result<const iokit_host::SharedArea*> map_memory(uint32_t) override {
        return Error(iokit::kIOReturnUnsupported, "an ADB-id mouse has no memory to map");
    }
    iokit::IOReturn unmap_memory(uint32_t) override { return iokit::kIOReturnUnsupported; }
    void describe(std::vector<std::string>&) const override {}

private:
    AdbIdMouse& model_;
};

} // namespace

iokit::MethodResult AdbIdMouse::external_method(const iokit_host::MethodCall& call) {
    iokit::MethodResult result;
    // A wrong selector is refused before its shape is looked at, so selector 1 with 4 bytes still
    // gives kIOReturnUnsupported.
    if (call.selector != kAdbIdFirmwareSelector) {
        ++refused_calls_;
        result.code = iokit::kIOReturnUnsupported;
        return result;
    }
    // For example, selector 0 with 3 bytes, or with 4 bytes plus one scalar, gives
    // kIOReturnBadArgument and adds 1 to refused_calls_.
    if (!call.scalars.empty() || call.structure.size() != kAdbIdFirmwareInputBytes ||
        call.scalar_output_count != 0 || call.structure_output_capacity != 0) {
        ++refused_calls_;
        result.code = iokit::kIOReturnBadArgument;
        return result;
    }
    // The gate is asked only for well-formed calls, so a malformed call from a user who is not
    // permitted counts as refused, not as not permitted; an empty gate lets everyone through.
    if (gate_ && !gate_(call.peer.uid)) {
        ++not_permitted_calls_;
        result.code = iokit::kIOReturnNotPrivileged;
        return result;
    }
    ++firmware_calls_;
    // The size was checked equal to kAdbIdFirmwareInputBytes above, so this fills last_input_
    // exactly.
    std::copy(call.structure.begin(), call.structure.end(), last_input_.begin());
    return result;
}

void AdbIdMouse::describe(std::vector<std::string>& lines) const {
    char text[128];
    std::snprintf(text, sizeof text,
                  "adb-id mouse: firmware calls %llu, refused calls %llu, last input %02x %02x %02x %02x",
                  static_cast<unsigned long long>(firmware_calls_),
                  static_cast<unsigned long long>(refused_calls_), last_input_[0], last_input_[1],
                  last_input_[2], last_input_[3]);
    lines.push_back(text);
    lines.push_back("adb-id mouse: not permitted for another user " + std::to_string(not_permitted_calls_));
}

Result<std::unique_ptr<iokit_host::UserClientDriver>>
AdbIdMouseService::new_user_client(uint32_t type, const iokit_host::PeerCredentials&) {
    // Peer credentials are not used here; permission is decided per call by the gate.
    if (type != kAdbIdMouseUserClientType)
        return Error(iokit::kIOReturnBadArgument, "an ADB-id mouse opens connections of type 0 only");
    return std::unique_ptr<iokit_host::UserClientDriver>(new AdbIdUserClient(model_));
}

} // namespace corvane::simdrivers
