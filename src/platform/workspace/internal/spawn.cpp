#include "platform/workspace/internal/spawn.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace corvane::workspace::internal {

using base::Error;
using base::Result;
using base::Status;

namespace {

// Attributes and file actions made once, then used by every start.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // Every signal the child may have inherited as ignored goes back to its default action.
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Nothing of ours (driver connections, sockets) may live on in the child or what it starts.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }
    [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

Result<pid_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    static const SpawnSettings settings;
    const std::string program_text = program.string();
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program.filename().string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // The kernel shares our memory with the child until its exec: this returns as soon as the program
    // runs, or with the exec's error.
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program_text.c_str(), settings.actions(), settings.attributes(),
                                  argv.data(), environ);
    if (error != 0)
        return Error(base::code_for_errno(error), "cannot run " + program_text + ": " + std::strerror(error));
    return pid;
}

ChildReaper::~ChildReaper() {
    reap_exited();
}

Status ChildReaper::spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    reap_exited();
    auto pid = spawn_child(program, arguments);
    if (!pid)
        return pid.error();
    Child& child = children_[*pid];
    if (loop_ == nullptr)
        return {};
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd < 0)
        return {}; // an old kernel: reaped when the next child starts
    child.pidfd = base::UniqueFd(pidfd);
    auto watch =
        loop_->add_fd(pidfd, runloop::FdEvents::Readable, [this, id = *pid](runloop::FdEvents) { reap(id); });
    if (watch.ok())
        child.exit_watch = std::move(*watch);
    return {};
}

void ChildReaper::reap(pid_t pid) {
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    // Still running (a pidfd woke for nothing): left for the next wake.
    if (reaped == 0)
        return;
    children_.erase(pid);
}

void ChildReaper::reap_exited() {
    std::vector<pid_t> pids;
    for (const auto& [pid, child] : children_)
        pids.push_back(pid);
    for (pid_t pid : pids)
        reap(pid);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    std::string search;
    if (const char* path = std::getenv("PATH"); path != nullptr) {
        search = path;
    } else {
        const std::size_t size = confstr(_CS_PATH, nullptr, 0);
        search.resize(size);
        confstr(_CS_PATH, search.data(), size);
        search.resize(size > 0 ? size - 1 : 0);
    }
    std::string_view rest = search;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // A relative entry would make the opener depend on the current folder.
        if (entry.starts_with('/')) {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat info {};
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace corvane::workspace::internal
