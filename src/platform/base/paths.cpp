#include "platform/base/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace corvane::base::paths {
namespace {

std::filesystem::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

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
    if (lstat(dir.c_str(), &info) != 0)
        return Error(kFnfErr, dir.string() + ": cannot be examined");
    if (!S_ISDIR(info.st_mode))
        return Error(kPermErr, dir.string() + ": not a directory");
    if (info.st_uid != geteuid())
        return Error(kPermErr, dir.string() + ": not owned by the user");
    if ((info.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return Error(kPermErr, dir.string() + ": mode is " + mode + ", not 0700");
    }
    return {};
}

} // namespace

std::filesystem::path system_root() {
    auto root = absolute_env("CORVANE_ROOT");
    return root.empty() ? std::filesystem::path("/") : root;
}

std::filesystem::path under_root(std::string_view absolute) {
    std::string_view relative = absolute;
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
    return under_root("/var/lib/corvane/Preferences");
}

std::filesystem::path shared_folder() {
    return under_root("/var/tmp");
}

std::filesystem::path install_dir() {
    return under_root("/usr/lib/corvane");
}

std::filesystem::path driver_registry_socket() {
    return under_root("/run/corvane/iokit.sock");
}

std::filesystem::path driver_control_socket() {
    return under_root("/run/corvane/simdriverd-control.sock");
}

std::string machine_id() {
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
    std::filesystem::path dir = base.empty()
                                    ? std::filesystem::path("/tmp") / ("corvane-" + std::to_string(geteuid()))
                                    : base / "corvane";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(kIoErr, dir.string() + ": cannot be created");
    if (auto checked = check_private_dir(dir); !checked.ok())
        return checked.error();
    return dir;
}

} // namespace corvane::base::paths
