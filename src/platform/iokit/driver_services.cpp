/*
 * Checks class names and method-call sizes against the shared limits, and builds method inputs for
 * the two common call shapes before handing them to the backend's call_method.
 */
#include "platform/iokit/driver_services.h"

namespace corvane::iokit {

bool valid_class_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxClassNameBytes)
        return false;
    for (char character : name) {
        // Only bytes 0x21 to 0x7E pass, so a space or any byte of 0x80 or above fails whether char
        // is signed or not; 127 characters pass, 128 do not.
        if (character < 0x21 || character > 0x7E)
            return false;
    }
    return true;
}

IOReturn check_method_input(const MethodInput& input) {
    if (input.scalars.size() > kMaxScalars || input.structure.size() > kMaxStructureBytes ||
        input.scalar_output_count > kMaxScalars || input.structure_output_capacity > kMaxStructureBytes)
        return kIOReturnBadArgument;
    return kIOReturnSuccess;
}

MethodResult UserClient::call_scalar_method(uint32_t selector, std::span<const uint64_t> scalars,
                                            uint32_t output_count) {
    MethodInput input;
    input.scalars = scalars;
    input.scalar_output_count = output_count;
    return call_method(selector, input);
}

MethodResult UserClient::call_structure_method(uint32_t selector, std::span<const uint8_t> structure,
                                               uint32_t output_capacity) {
    MethodInput input;
    input.structure = structure;
    input.structure_output_capacity = output_capacity;
    return call_method(selector, input);
}

} // namespace corvane::iokit
