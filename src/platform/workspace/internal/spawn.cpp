#include "platform/workspace/internal/spawn.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <linux/close_range.h>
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
namespace {

using base::Error;
using base::Status;

// What a child reports through the pipe when it fails: which step, and errno.
struct ChildFailure {
    int step = 0; // 1: the second fork, 2: the exec
    int error = 0;
};

[[noreturn]] void report_and_exit(int fd, int step) {
    const ChildFailure failure{step, errno};
    [[maybe_unused]] const ssize_t written = write(fd, &failure, sizeof failure);
    _exit(127);
}

// Runs in the grandchild, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_opener(const char* program, char* const* argv, int report_fd) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        signal(signal_number, SIG_DFL);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != STDIN_FILENO) {
        dup2(null_fd, STDIN_FILENO);
        close(null_fd);
    }
    // Nothing of ours (driver connections, sockets) may live on in the opener or what it starts.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, environ);
    report_and_exit(report_fd, 2);
}

} // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // Everything the children use is made before the fork.
    const std::string program_text = program.string();
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(program.filename().string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return Error(base::kIoErr, std::string("cannot make a pipe: ") + std::strerror(errno));

    const pid_t middle = fork();
    if (middle < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return Error(base::code_for_errno(error), std::string("cannot fork: ") + std::strerror(error));
    }
    if (middle == 0) {
        close(report[0]);
        const pid_t opener = fork();
        if (opener < 0)
            report_and_exit(report[1], 1);
        if (opener == 0)
            exec_opener(program_text.c_str(), argv.data(), report[1]);
        _exit(0);
    }
    close(report[1]);

    // End of file once the opener's exec closed its end (or both children are gone).
    ChildFailure failure;
    std::size_t received = 0;
    while (received < sizeof failure) {
        const ssize_t count =
            read(report[0], reinterpret_cast<char*>(&failure) + received, sizeof failure - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<std::size_t>(count);
    }
    close(report[0]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    if (received == sizeof failure) {
        const char* step = failure.step == 1 ? "cannot fork for " : "cannot run ";
        return Error(base::code_for_errno(failure.error),
                     step + program_text + ": " + std::strerror(failure.error));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error(base::kIoErr, "cannot start " + program_text);
    return {};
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
