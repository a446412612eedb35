/*
 * Maps return codes to their constant names and back through one fixed table, searched linearly in
 * both directions.
 */
#include "platform/iokit/io_return.h"

#include <array>
#include <cstdio>
#include <utility>

namespace corvane::iokit {
namespace {

constexpr std::array<std::pair<IOReturn, std::string_view>, 14> kNames = {{
    {kIOReturnSuccess, "kIOReturnSuccess"},
    {kIOReturnError, "kIOReturnError"},
    {kIOReturnNoMemory, "kIOReturnNoMemory"},
    {kIOReturnNoResources, "kIOReturnNoResources"},
    {kIOReturnIPCError, "kIOReturnIPCError"},
    {kIOReturnNoDevice, "kIOReturnNoDevice"},
    {kIOReturnNotPrivileged, "kIOReturnNotPrivileged"},
    {kIOReturnBadArgument, "kIOReturnBadArgument"},
    {kIOReturnExclusiveAccess, "kIOReturnExclusiveAccess"},
    {kIOReturnUnsupported, "kIOReturnUnsupported"},
    {kIOReturnNotOpen, "kIOReturnNotOpen"},
    {kIOReturnNotAttached, "kIOReturnNotAttached"},
    {kIOReturnNoSpace, "kIOReturnNoSpace"},
    {kIOReturnNotFound, "kIOReturnNotFound"},
}};

} // namespace

std::string io_return_name(IOReturn code) {
    for (const auto& [value, name] : kNames) {
        if (value == code)
            return std::string(name);
    }
    // An unnamed code prints as unsigned hex, so io_return(0x2C3) gives "0xe00002c3"; 16 bytes
    // hold the longest form, "0x" plus eight digits and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
    return text;
}

std::optional<IOReturn> io_return_from_name(std::string_view name) {
    for (const auto& [value, known] : kNames) {
        // Names match exactly and case-sensitively; a hex string such as the fallback above is not
        // parsed back.
        if (known == name)
            return value;
    }
    return std::nullopt;
}

} // namespace corvane::iokit
