/*
 * Starts test programs as child processes in two ways. Child spawns with SpawnAttributes and
 * optional redirections, keeps the pid, and funnels every wait through reap, which wait_exit,
 * exit_if_ended, stop and the destructor share; once reaped, only the stored exit_status_ is
 * returned. run_program forks and execs, drains the child's stdout and stderr through two pipes
 * into a ProgramRun, then reaps it itself, killing it after a long silence. built_program locates
 * the binaries both use.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace corvane::test {
namespace {

// How long poll waits with no output on either pipe before the child counts as hung; any output
// restarts the wait, so this bounds silence, not total run time.
constexpr int kWatchdogMilliseconds = 60'000;

void close_pipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0)
            close(fds[i]);
        fds[i] = -1;
    }
}

} // namespace

SpawnAttributes::SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask unblocks every signal in the child, even ones the test has blocked for itself.
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // Without these flags posix_spawn ignores the mask and the default set given above.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnAttributes::~SpawnAttributes() {
    posix_spawnattr_destroy(&attributes_);
}

std::filesystem::path built_program(const std::string& name) {
    // Without the variable (a test binary run by hand), the build folder is the one holding tests/.
    const char* build = std::getenv("CORVANE_BUILD_DIR");
    // /proc/self/exe is the test binary, e.g. /b/tests/x_test, so two parent_path steps give /b
    // and the program is /b/bin/<name>; an empty variable counts as unset.
    const std::filesystem::path folder =
        build != nullptr && build[0] != '\0'
            ? std::filesystem::path(build)
            : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return std::filesystem::absolute(folder / "bin" / name);
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const ChildStreams& streams) {
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    constexpr int kFileFlags = O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.input_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.input_fd, STDIN_FILENO);
    if (streams.output_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.output_fd, STDOUT_FILENO);
    else if (!streams.output_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.output_file.c_str(), kFileFlags,
                                         0600);
    // File actions run in order, so this dup2 copies whatever descriptor 1 became above: the given
    // descriptor, the file, or the test's own stdout.
    if (streams.error_to_output)
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else if (!streams.error_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.error_file.c_str(), kFileFlags,
                                         0600);
    const SpawnAttributes attributes;
    pid_t child = -1;
    // posix_spawn takes the path as given, with no PATH search, and returns an error number rather
    // than setting errno.
    const int spawned =
        posix_spawn(&child, all.front().c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid_ stays -1 and exited_ false, so started() is false and wait_exit returns -1.
    if (spawned != 0)
        failure_ = program.string() + " cannot be started: " + std::strerror(spawned);
    else
        pid_ = child;
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(0);
    }
}

// Returns 1 once the child is reaped, storing its status and clearing pid_ so later calls neither
// wait on nor signal that pid; returns 0 while a WNOHANG wait finds it running.
int Child::reap(int options) {
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (got != pid_)
        return 0;
    pid_ = -1;
    exited_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
}

int Child::wait_exit() {
    if (pid_ > 0)
        reap(0);
    return exit_status_;
}

std::optional<int> Child::exit_if_ended() {
    if (pid_ > 0 && reap(WNOHANG) == 0)
        return std::nullopt;
    return exit_status_;
}

int Child::stop(int signal) {
    if (pid_ > 0)
        kill(pid_, signal);
    // After an earlier reap no signal is sent and the stored status is returned.
    return wait_exit();
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const RunOptions& options) {
    // Every string argv points into is built before fork, so the child needs only the
    // async-signal-safe calls below.
    std::vector<std::string> all = {program.filename().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string path = program.string();
    const std::string directory = options.working_directory.string();

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0)
            _exit(126);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit) {
            // SIG_IGN survives execv, so a write past the limit fails with EFBIG instead of
            // killing the program.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {static_cast<rlim_t>(*options.file_size_limit),
                                  static_cast<rlim_t>(*options.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or read would never see end of file.
    close(out_pipe[1]);
    out_pipe[1] = -1;
    close(err_pipe[1]);
    err_pipe[1] = -1;

    ProgramRun run;
    run.pid = pid;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open_count = 2;
    bool timed_out = false;
    while (open_count > 0) {
        const int ready = poll(fds, 2, kWatchdogMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero ready descriptors means the watchdog expired; a poll error other than EINTR ends
        // the loop the same way.
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                // End of file or a read error retires that pipe; poll skips negative descriptors,
                // and the loop ends once both pipes are retired.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    close_pipe(out_pipe);
    close_pipe(err_pipe);
    if (timed_out)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by the watchdog is reported as -1 even if it exited in the meantime.
    run.exit_status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace corvane::test
