// The real driver-services backend: the driver host process, reached at its registry socket
// (platform/base/paths: <root>/run/corvane/iokit.sock unless another path is given).
//
// Each master port, user-client connection and notification port is its own socket, greeted with the
// protocol's magic and version; a host of another version is refused (kIOReturnUnsupported, naming
// both versions). A host that closes makes that one object fail with kIOReturnNotOpen; one that breaks
// the protocol or does not answer within the reply time-out with kIOReturnIPCError, and kIOReturnNotOpen
// after that.
// Only `main` chooses this backend.
#pragma once

#include "platform/iokit/driver_services.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::iokit {

// How long a call waits for the host's reply before it fails. A live host answers at once; this only
// keeps a wedged host from hanging its clients.
inline constexpr std::chrono::milliseconds kReplyTimeout{20000};

// With no path, the registry socket is resolved from the paths module on every master_port() call.
std::unique_ptr<DriverServices>
make_socket_driver_services(std::optional<std::filesystem::path> registry_socket = std::nullopt);

} // namespace corvane::iokit
