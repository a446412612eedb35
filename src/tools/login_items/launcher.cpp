/*
 * Starts login items. start_login_items walks the Global list and then the User list from
 * LoginItems, and turns each item path into an executable with program_for. It skips any program
 * already started, compared by canonical path, and hands the rest to a Spawner. It collects one
 * report line per item and counts the failures. spawn_detached is the default Spawner and uses
 * posix_spawn.
 */
#include "tools/login_items/launcher.h"

#include "platform/cf/bundle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <variant>

extern char** environ;

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;
using login_items::LoginScope;

// The file to execute for an item's path, or why there is none.
std::variant<fs::path, std::string> program_for(const std::string& path) {
    const fs::path item(path);
    // Relative paths are refused before any file-system access.
    if (!item.is_absolute())
        return std::string("not an absolute path");
    std::error_code error;
    const fs::file_status status = fs::status(item, error);
    if (error || !fs::exists(status))
        return std::string("no such file");
    // A directory must open as a bundle that has an executable; that executable is what gets
    // started.
    if (fs::is_directory(status)) {
        auto bundle = cf::Bundle::create(item);
        if (!bundle.ok())
            return "not a bundle: " + bundle.error().context();
        auto executable = bundle->executable_path();
        if (!executable.ok())
            return std::string("the bundle has no executable");
        return *executable;
    }
    // Anything else must be a regular file that access, which checks the real ids, reports as
    // executable.
    if (!fs::is_regular_file(status) || access(item.c_str(), X_OK) != 0)
        return std::string("not an executable file");
    return item;
}

} // namespace

long spawn_detached(const std::string& program) {
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return -ENOMEM;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return -ENOMEM;
    }
    // Its own session: the launcher ends at once, its programs live on with the login. They read
    // nothing from whatever started the launcher, and say what they say where it does.
    (void)posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    (void)posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawn takes a non-const argv, so the path is copied. The child gets the path as its
    // only argument and the launcher's environment.
    std::string argument0 = program;
    char* argv[] = {argument0.data(), nullptr};
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number instead of setting errno; negating it keeps failures
    // apart from pids, as Spawner expects.
    return result == 0 ? static_cast<long>(pid) : -static_cast<long>(result);
}

LaunchReport start_login_items(login_items::LoginItems& items, const Spawner& spawn) {
    LaunchReport report;
    std::set<fs::path> started;
    for (const LoginScope scope : {LoginScope::Global, LoginScope::User}) {
        const auto array = items.getLoginItemsArray(scope);
        if (!array)
            continue;
        for (const cf::Value& item : *array->as_array()) {
            const auto path = items.item_path(item);
            if (!path)
                continue;
            const auto program = program_for(*path);
            if (const auto* why = std::get_if<std::string>(&program)) {
                report.lines.push_back("cannot start " + *path + ": " + *why);
                ++report.failures;
                continue;
            }
            std::error_code error;
            // The canonical path makes one program reached by different spellings or symlinks
            // count once; when it cannot be resolved, the path as given is used.
            fs::path identity = fs::canonical(std::get<fs::path>(program), error);
            if (error)
                identity = std::get<fs::path>(program);
            // A second item naming the same program, in either list, is reported but not counted
            // as a failure.
            if (!started.insert(identity).second) {
                report.lines.push_back("already started: " + *path);
                continue;
            }
            const long pid = spawn(std::get<fs::path>(program).string());
            if (pid < 0) {
                // Negating the negative result gives back the error number that strerror
                // describes.
                report.lines.push_back("cannot start " + *path + ": " +
                                       std::strerror(static_cast<int>(-pid)));
                ++report.failures;
                continue;
            }
            report.lines.push_back("started " + *path + " (pid " + std::to_string(pid) + ")");
        }
    }
    return report;
}

} // namespace corvane::tools
