/*
 * Resolves every location from environment variables, the install layout the build supplies as
 * macros, and the running executable's own path. System locations pass through under_root, which
 * places them under system_root. Installed ones go through install_prefix, which prefers the tree
 * holding the program over the configured prefix. Only user_runtime_dir creates anything: it makes
 * the runtime folder, then vets it.
 */
#include "platform/base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#if !defined(CORVANE_CONFIGURED_PREFIX) || !defined(CORVANE_BINDIR) || !defined(CORVANE_BUNDLEDIR) ||        \
    !defined(CORVANE_FULL_LOCALSTATEDIR)
#error "the build defines the configured install layout"
#endif

namespace corvane::base::paths {
namespace {

// Relative or empty values count as unset, as if the variable were missing.
std::filesystem::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// Empty for a missing or unreadable file or an empty first line; trailing spaces, tabs and
// carriage returns are cut, so CRLF files still give a clean id.
std::string trimmed_first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

Status check_private_dir(const std::filesystem::path& dir) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory fails the S_ISDIR test below.
    if (lstat(dir.c_str(), &info) != 0)
        return Error(kFnfErr, dir.string() + ": cannot be examined");
    if (!S_ISDIR(info.st_mode))
        return Error(kPermErr, dir.string() + ": not a directory");
    if (info.st_uid != geteuid())
        return Error(kPermErr, dir.string() + ": not owned by the user");
    // All twelve mode bits must equal 0700 exactly: 0750 or 1700 is refused with that mode in the
    // message.
    if ((info.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Error(kPermErr, dir.string() + ": mode is " + mode + ", not 0700");
    }
    return {};
}

// `path` less its last components `tail` ("/p/lib/corvane" less "lib/corvane" is "/p"), when it ends so.
std::optional<std::filesystem::path> strip_tail(const std::filesystem::path& path,
                                                const std::filesystem::path& tail) {
    std::vector<std::filesystem::path> parts(path.begin(), path.end());
    std::vector<std::filesystem::path> ending(tail.begin(), tail.end());
    // A tail written with a final slash, such as lib/corvane/, ends in an empty component;
    // dropping it lets the tail still match.
    while (!ending.empty() && ending.back().empty())
        ending.pop_back();
    if (ending.empty() || parts.size() <= ending.size() ||
        !std::equal(ending.begin(), ending.end(), parts.end() - static_cast<std::ptrdiff_t>(ending.size())))
        return std::nullopt;
    std::filesystem::path prefix;
    for (auto part = parts.begin(); part != parts.end() - static_cast<std::ptrdiff_t>(ending.size()); ++part)
        prefix /= *part;
    return prefix;
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// A configured absolute folder: inside the configured prefix it moves with the install prefix, elsewhere
// (/var, /etc for the prefix /usr) it is a system location under the root.
std::filesystem::path configured_location(const std::filesystem::path& folder) {
    const std::filesystem::path prefix = CORVANE_CONFIGURED_PREFIX;
    // lexically_relative is empty when no relative form exists, and it starts with .. outside the
    // prefix. With prefix /usr, /usr/var gives var and moves with the install prefix, while /var
    // gives ../var and stays under the root.
    if (auto inside = folder.lexically_relative(prefix); !inside.empty() && *inside.begin() != "..")
        return inside == "." ? install_prefix() : install_prefix() / inside;
    return under_root(folder.string());
}

} // namespace

std::filesystem::path system_root() {
    auto root = absolute_env("CORVANE_ROOT");
    return root.empty() ? std::filesystem::path("/") : root;
}

std::filesystem::path under_root(std::string_view absolute) {
    std::string_view relative = absolute;
    // Leading slashes are stripped because appending an absolute path to system_root would replace
    // the root instead of extending it.
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return system_root() / relative;
}

std::filesystem::path home_dir() {
    auto home = absolute_env("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path user_config_dir() {
    auto config = absolute_env("XDG_CONFIG_HOME");
    if (config.empty())
        config = home_dir() / ".config";
    return config / "corvane";
}

std::filesystem::path user_preferences_dir() {
    return user_config_dir() / "Preferences";
}

std::filesystem::path byhost_preferences_dir() {
    return user_preferences_dir() / "ByHost";
}

std::filesystem::path any_user_preferences_dir() {
    return configured_location(CORVANE_FULL_LOCALSTATEDIR) / "lib/corvane/Preferences";
}

std::filesystem::path shared_folder() {
    return under_root("/var/tmp");
}

std::optional<std::filesystem::path> installed_prefix_of(const std::filesystem::path& executable) {
    const std::filesystem::path bundle_dir = CORVANE_BUNDLEDIR;
    const std::filesystem::path bin_dir = CORVANE_BINDIR;
    const std::filesystem::path folder = executable.parent_path();
    // The bin match counts only when the bundle folder exists beside it: /p/bin/tool with bin
    // folder bin gives /p when /p/<bundle folder> is a folder.
    if (bin_dir.is_relative()) {
        if (auto prefix = strip_tail(folder, bin_dir); prefix && is_folder(*prefix / bundle_dir))
            return prefix;
    }
    // Otherwise the loop walks up toward the root and takes the first ancestor that ends with the
    // bundle folder, so a program anywhere inside /p/<bundle folder> gives /p.
    for (std::filesystem::path ancestor = folder; ancestor.has_relative_path();
         ancestor = ancestor.parent_path()) {
        if (auto prefix = strip_tail(ancestor, bundle_dir))
            return prefix;
    }
    return std::nullopt;
}

std::filesystem::path install_prefix() {
    std::error_code error;
    // canonical follows /proc/self/exe to the real executable; if that fails, the configured
    // prefix under the root is used.
    const auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (!error) {
        if (auto prefix = installed_prefix_of(executable))
            return *prefix;
    }
    return under_root(CORVANE_CONFIGURED_PREFIX);
}

std::filesystem::path install_dir() {
    return install_prefix() / CORVANE_BUNDLEDIR;
}

std::filesystem::path driver_registry_socket() {
    return under_root("/run/corvane/iokit.sock");
}

std::filesystem::path driver_control_socket() {
    return under_root("/run/corvane/simdriverd-control.sock");
}

std::string machine_id() {
    // The id under the root comes first, then the host's own file, then the host name. gethostname
    // gets one byte less than the zeroed buffer, so the name always ends in a zero byte.
    std::string id = trimmed_first_line(under_root("/etc/machine-id"));
    if (id.empty())
        id = trimmed_first_line("/etc/machine-id");
    if (id.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            id = host;
    }
    return id.empty() ? std::string("localhost") : id;
}

Result<std::filesystem::path> user_runtime_dir() {
    auto base = absolute_env("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR, the folder name carries the effective uid, so users sharing /tmp
    // get separate folders.
    std::filesystem::path dir = base.empty()
                                    ? std::filesystem::path("/tmp") / ("corvane-" + std::to_string(geteuid()))
                                    : base / "corvane";
    // An existing folder is accepted here and then vetted by check_private_dir, so one made
    // earlier by another user, or a link, is refused.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(kIoErr, dir.string() + ": cannot be created");
    if (auto checked = check_private_dir(dir); !checked.ok())
        return checked.error();
    return dir;
}

} // namespace corvane::base::paths
