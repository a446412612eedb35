// Every location the system names, resolved in one place.
//
// System-wide locations sit under a root prefix: "/" normally, or the value of CORVANE_ROOT (tests and
// packaging). Per-user locations follow the XDG variables. Functions here only compute paths, except
// `user_runtime_dir`, which creates the per-user runtime folder and refuses one that is not safely ours.
//
// Installed locations follow the install prefix the build was configured with (its bin, bundle and
// local-state folders). A program that runs from an installed tree, from <prefix>/bin or from inside a
// bundle in <prefix>/<bundle folder>, takes that tree's prefix instead, so a tree installed elsewhere
// (cmake --install --prefix) finds its own bundles; otherwise the configured prefix sits under the root.
#pragma once

#include "platform/base/result.h"

#include <filesystem>
#include <optional>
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

// Preference files of any user: <local state>/lib/corvane/Preferences, writable only by root. The local
// state folder is the configured one (/var for the prefix /usr): under the root when it lies outside the
// prefix, else in the install prefix.
std::filesystem::path any_user_preferences_dir();

// The install prefix of the tree that holds `executable` (a real path): the folder above its bin folder
// when its bundle folder exists there, or the folder above the bundle folder it lies in. Nothing for a
// program outside an installed tree (the build folder's bin/).
std::optional<std::filesystem::path> installed_prefix_of(const std::filesystem::path& executable);

// The folder every user can write (sticky, like /tmp): <root>/var/tmp. It holds the diagnostic files.
std::filesystem::path shared_folder();

// The prefix of the installed tree this program runs from, else <root>/<configured prefix>.
std::filesystem::path install_prefix();

// Where the installed bundles live: <install prefix>/lib/corvane (the bundle folder is configurable).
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
