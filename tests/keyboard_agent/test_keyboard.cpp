/*
 * Serves the test keyboard to the agent. new_user_client gives each connection of the right type
 * its own Client, and every Client shares one TestKeyboardState, so the test sees all calls from
 * all connections in one place. Client::external_method switches on the method selector. It checks
 * the scalar count, the structure size and the output room before it reads or writes any state.
 * Set and get calls exchange a (selector, value) pair as two u32 in an 8-byte structure, read with
 * ByteReader and answered with pair_bytes. Memory mapping is always refused.
 */
#include "test_keyboard.h"

#include "platform/base/packed.h"

namespace corvane::keyboard_agent::test {
namespace {

namespace dkbd = driverapi::keyboard;
using iokit::MethodResult;

// Only settable selectors pass, so any other selector is refused, the battery selectors included.
// A key-behaviour selector takes eject, middle click, or one of the 256 report-key values from
// kBehaviourReportKey to kBehaviourReportKey + 0xFF. Scroll speed takes 1 to 5, so a 6 is refused.
// Scroll direction and F-lock take 0 or 1.
bool settable(uint32_t selector, uint32_t value) {
    if (selector >= dkbd::kSelectorKeyBehaviourFirst && selector <= dkbd::kSelectorKeyBehaviourLast)
        return value == dkbd::kBehaviourEject || value == dkbd::kBehaviourMiddleClick ||
               (value >= dkbd::kBehaviourReportKey && value <= dkbd::kBehaviourReportKey + 0xFF);
    switch (selector) {
    case dkbd::kSelectorScrollSpeed:
        return value >= 1 && value <= 5;
    case dkbd::kSelectorScrollDirection:
    case dkbd::kSelectorFLock:
        return value <= 1;
    default:
        return false;
    }
}

// Packs two u32 values into 8 bytes, first then second, in the byte order of ByteWriter. The set
// and get replies use this same layout.
std::vector<uint8_t> pair_bytes(uint32_t first, uint32_t second) {
    base::ByteWriter writer;
    writer.put_u32(first).put_u32(second);
    return std::move(writer).take();
}

class Client final : public iokit_host::UserClientDriver {
public:
    explicit Client(std::shared_ptr<TestKeyboardState> state) : state_(std::move(state)) {}

    // The result starts as kIOReturnBadArgument, so every check below that fails only has to
    // return it. State is left untouched on that path.
    MethodResult external_method(const iokit_host::MethodCall& call) override {
        MethodResult result;
        result.code = iokit::kIOReturnBadArgument;
        switch (call.selector) {
        case dkbd::kMethodSetAgentFlags:
            // The call must have exactly one scalar in, one scalar out and no structure. The reply
            // is the given flags OR flags_added: given 0x1 with flags_added 0x4, it answers 0x5.
            // Only the low 32 bits are kept in last_agent_flags.
            if (call.scalars.size() != 1 || call.scalar_output_count != 1 || !call.structure.empty())
                return result;
            state_->last_agent_flags = static_cast<uint32_t>(call.scalars[0]);
            result.code = iokit::kIOReturnSuccess;
            result.scalars = {call.scalars[0] | state_->flags_added};
            return result;
        case dkbd::kMethodGetDeviceInfo: {
            // The caller must leave room for at least 20 bytes of device info. fail_device_info
            // turns a well-formed call into kIOReturnError only after these checks pass, so a
            // malformed call still gets kIOReturnBadArgument.
            if (!call.scalars.empty() || !call.structure.empty() || call.structure_output_capacity < 20)
                return result;
            if (state_->fail_device_info) {
                result.code = iokit::kIOReturnError;
                return result;
            }
            result.code = iokit::kIOReturnSuccess;
            base::ByteWriter writer;
            state_->info.write_to(writer);
            result.structure = std::move(writer).take();
            return result;
        }
        case dkbd::kMethodSetKeyboardInfo:
        case dkbd::kMethodGetKeyboardInfo: {
            // Set and get share this shape: an 8-byte structure in, at least 8 bytes of room out,
            // and no scalars.
            if (call.structure.size() != 8 || call.structure_output_capacity < 8 || !call.scalars.empty())
                return result;
            base::ByteReader reader(call.structure);
            const uint32_t selector = reader.get_u32();
            const uint32_t value = reader.get_u32();
            // A refused set returns before settings or sets change. An accepted set updates the
            // map, appends to the ordered list, and echoes the pair back.
            if (call.selector == dkbd::kMethodSetKeyboardInfo) {
                if (!settable(selector, value))
                    return result;
                state_->settings[selector] = value;
                state_->sets.emplace_back(selector, value);
                result.code = iokit::kIOReturnSuccess;
                result.structure = pair_bytes(selector, value);
                return result;
            }
            // A get must carry 0 as its value. Only the two battery selectors are answered; any
            // other selector is refused and is not counted.
            if (value != 0)
                return result;
            uint32_t answer = 0;
            if (selector == dkbd::kSelectorHasBattery)
                answer = state_->has_battery;
            else if (selector == dkbd::kSelectorBatteryState)
                answer = state_->battery_state;
            else
                return result;
            // battery_reads counts each answered get, whichever of the two battery selectors was
            // asked.
            ++state_->battery_reads;
            result.code = iokit::kIOReturnSuccess;
            result.structure = pair_bytes(selector, answer);
            return result;
        }
        default:
            // An unknown method selector gets kIOReturnUnsupported, not kIOReturnBadArgument, so a
            // test can tell the two cases apart.
            result.code = iokit::kIOReturnUnsupported;
            return result;
        }
    }
    base::Result<const iokit_host::SharedArea*> map_memory(uint32_t) override {
        return base::Error(iokit::kIOReturnUnsupported, "no memory");
    }
    iokit::IOReturn unmap_memory(uint32_t) override { return iokit::kIOReturnUnsupported; }
    void describe(std::vector<std::string>&) const override {}

private:
    std::shared_ptr<TestKeyboardState> state_;
};

} // namespace

base::Result<std::unique_ptr<iokit_host::UserClientDriver>>
TestKeyboard::new_user_client(uint32_t type, const iokit_host::PeerCredentials&) {
    // Only the keyboard protocol's user-client type may connect. Any other type is refused before
    // a Client is made.
    if (type != dkbd::kUserClientType)
        return base::Error(iokit::kIOReturnBadArgument, "connection type");
    return std::unique_ptr<iokit_host::UserClientDriver>(std::make_unique<Client>(state_));
}

void TestKeyboard::describe(std::vector<std::string>& lines) const {
    // Names the keyboard by the keyboardID in the shared device info.
    lines.push_back("test keyboard " + std::to_string(state_->info.keyboardID));
}

} // namespace corvane::keyboard_agent::test
