// The platform's return codes for driver services, and the message words the registry itself sends.
//
// A code is a signed 32-bit value: 0 for success; the failure codes have the top bit set, so they are
// negative and travel through base::Result like every other failure code. Messages print them in hex
// ("0xe00002bc"), as the platform does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::iokit {

using IOReturn = int32_t;

// 0xE0000000 | code: the platform's "I/O Kit, common" error system.
constexpr IOReturn io_return(uint32_t code) {
    return static_cast<IOReturn>(0xE0000000u | code);
}

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = io_return(0x2BC);           // general error
inline constexpr IOReturn kIOReturnNoMemory = io_return(0x2BD);        // memory could not be allocated
inline constexpr IOReturn kIOReturnNoResources = io_return(0x2BE);     // a limit was reached
inline constexpr IOReturn kIOReturnIPCError = io_return(0x2BF);        // the exchange with the host failed
inline constexpr IOReturn kIOReturnNoDevice = io_return(0x2C0);        // no such service
inline constexpr IOReturn kIOReturnNotPrivileged = io_return(0x2C1);   // the peer is not trusted
inline constexpr IOReturn kIOReturnBadArgument = io_return(0x2C2);     // a malformed or out-of-range argument
inline constexpr IOReturn kIOReturnExclusiveAccess = io_return(0x2C5); // somebody else holds it
inline constexpr IOReturn kIOReturnUnsupported = io_return(0x2C7);     // unknown selector, type or version
inline constexpr IOReturn kIOReturnNotOpen = io_return(0x2CD);         // the connection is closed
inline constexpr IOReturn kIOReturnNotAttached = io_return(0x2D9);     // the service was terminated
inline constexpr IOReturn kIOReturnNoSpace = io_return(0x2DB);         // an output does not fit
inline constexpr IOReturn kIOReturnNotFound = io_return(0x2F0);        // no driver host answers

// The general-interest message every subscriber of a service receives when the service goes away.
inline constexpr uint32_t kIOMessageServiceIsTerminated = 0xE0000010;

// "kIOReturnBadArgument", or the code in hex when it has no name here.
std::string io_return_name(IOReturn code);

// The code for a name from the list above ("kIOReturnError"), or nothing.
std::optional<IOReturn> io_return_from_name(std::string_view name);

} // namespace corvane::iokit
