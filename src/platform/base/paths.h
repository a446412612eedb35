// Every location the system names, resolved in one place.
//
// System-wide locations sit under a root prefix: "/" normally, or the value of CORVANE_ROOT (tests and
// packaging). Per-user locations follow the XDG variables. Functions here only compute paths, except
// `user_runtime_dir`, which creates the per-user runtime folder and refuses one that is not safely ours.
#pragma once

#include "platform/base/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::base::paths {

// "/" or $CORVANE_ROOT (when set to an absolute path).
std::filesystem::path system_root();

// A system-wide location given as an absolute path, placed under the root: "/var/lib/x" -> <root>/var/lib/x.
std::filesystem::path under_root(std::string_view absolute);

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path home_dir();

// $XDG_CONFIG_HOME/corvane, default ~/.config/corvane.
std::filesystem::path user_config_dir();

// Preference files of the current user (any host) and of this host (ByHost/).
std::filesystem::path user_preferences_dir();
std::filesystem::path byhost_preferences_dir();

// Preference files of any user: <root>/var/lib/corvane/Preferences, writable only by root.
std::filesystem::path any_user_preferences_dir();

// The folder every user can write (sticky, like /tmp): <root>/var/tmp. It holds the diagnostic files.
std::filesystem::path shared_folder();

// Where the installed bundles live: <root>/usr/lib/corvane.
std::filesystem::path install_dir();

// The driver host's registry socket: <root>/run/corvane/iokit.sock.
std::filesystem::path driver_registry_socket();

// The simulated drivers' control socket, beside the registry socket:
// <root>/run/corvane/simdriverd-control.sock.
std::filesystem::path driver_control_socket();

// This machine's identifier for host-specific preferences: <root>/etc/machine-id, else the host name.
std::string machine_id();

// $XDG_RUNTIME_DIR/corvane, fallback /tmp/corvane-<uid>. Created 0700 when missing; refused (kPermErr)
// unless it is a directory, owned by the user, mode 0700 and not a link.
Result<std::filesystem::path> user_runtime_dir();

} // namespace corvane::base::paths
