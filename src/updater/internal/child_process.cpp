/*
 * Launches programs with fork and execve and follows them on a RunLoop. start builds argv and the
 * environment, makes the pipes and a close-on-exec report pipe, and forks. The child rewires its
 * standard input and output before exec. The parent learns of an exec failure by reading an errno
 * from the report pipe, which reaches end-of-file instead when exec succeeds. After that, a pidfd
 * watch calls reap and an optional stdout watch calls read_output, and maybe_finish sends
 * on_finished only once both have ended; write_all and run_to_end build a blocking run on a
 * private loop from these pieces.
 */
#include "updater/internal/child_process.h"

#include "platform/base/posix_error.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace corvane::updater::internal {
namespace {

struct ChildFailure {
    int error = 0;
};

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void report_failure(int report_fd) {
    // errno is captured before write can change it; exit code 127 follows whether or not the
    // report gets through.
    const ChildFailure failure{errno};
    [[maybe_unused]] ssize_t written = write(report_fd, &failure, sizeof failure);
    _exit(127);
}

[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int stdin_fd,
                             int stdout_fd, bool new_session, const char* folder, int report_fd) {
    // Only detached children get a new session, since they are meant to leave ours.
    if (new_session)
        setsid();
    if (folder != nullptr && chdir(folder) != 0)
        report_failure(report_fd);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and handled dispositions survive exec, so both are reset to defaults first.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        signal(signal_number, SIG_DFL);
    // Without piped input, /dev/null is opened; if that open fails, standard input stays as
    // inherited.
    int input = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    if (input >= 0 && input != STDIN_FILENO) {
        dup2(input, STDIN_FILENO);
        close(input);
    }
    // -2 asks for /dev/null; -1 keeps the inherited standard output.
    if (stdout_fd == -2)
        stdout_fd = open("/dev/null", O_WRONLY);
    if (stdout_fd >= 0 && stdout_fd != STDOUT_FILENO) {
        dup2(stdout_fd, STDOUT_FILENO);
        close(stdout_fd);
    }
    // Marks descriptors from 3 up close-on-exec instead of closing them, so report_fd stays
    // writable if exec fails and disappears if it succeeds.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, envp);
    report_failure(report_fd);
}

// What exec needs, made before the fork.
struct ExecVectors {
    std::vector<std::string> words;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool own_environment = false;

    // Everything is allocated here in the parent, because the child may only make
    // async-signal-safe calls. argv and envp point into words and environment, so those must not
    // be resized afterwards.
    ExecVectors(const ChildRequest& request) : words(request.argv) {
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (request.environment) {
            own_environment = true;
            environment = *request.environment;
            for (auto& entry : environment)
                envp.push_back(entry.data());
            envp.push_back(nullptr);
        }
    }
    // Without a request environment, the child inherits ours through environ.
    char* const* env() { return own_environment ? envp.data() : environ; }
};

base::Status read_report(int report_fd, const std::string& program) {
    ChildFailure failure;
    size_t received = 0;
    // Reads until the whole struct arrives or end-of-file; a successful exec closes the child's
    // end and yields zero bytes, which counts as success, as does a partial report.
    while (received < sizeof failure) {
        ssize_t count =
            read(report_fd, reinterpret_cast<char*>(&failure) + received, sizeof failure - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<size_t>(count);
    }
    if (received == sizeof failure)
        return base::Error(base::code_for_errno(failure.error),
                           "cannot run " + program + ": " + std::strerror(failure.error));
    return {};
}

} // namespace

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::start(runloop::RunLoop& loop, ChildRequest request,
                                                                ChildCallbacks callbacks) {
    ExecVectors vectors(request);
    const std::string program = request.program.string();
    const std::string folder =
        request.working_directory ? request.working_directory->string() : std::string();
    base::UniqueFd stdin_read, stdin_write, stdout_read, stdout_write;
    int fds[2];
    if (request.pipe_stdin) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            return base::Error(base::kIoErr, "cannot make a pipe");
        stdin_read.reset(fds[0]);
        stdin_write.reset(fds[1]);
    }
    if (request.pipe_stdout) {
        if (pipe2(fds, O_CLOEXEC) != 0)
            return base::Error(base::kIoErr, "cannot make a pipe");
        stdout_read.reset(fds[0]);
        stdout_write.reset(fds[1]);
    }
    // This pipe is O_CLOEXEC like the others, which is what makes end-of-file mean that exec
    // succeeded.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return base::Error(base::kIoErr, "cannot make a pipe");
    base::UniqueFd report_read(fds[0]), report_write(fds[1]);

    pid_t pid = fork();
    if (pid < 0)
        return base::Error(base::code_for_errno(errno), "cannot fork");
    if (pid == 0) {
        // The intermediate child exits at once, so the grandchild is reparented and never becomes
        // our zombie; it inherits report_write, so the parent still hears how its exec went.
        if (request.detach) {
            pid_t grandchild = fork();
            if (grandchild < 0)
                report_failure(report_write.get());
            if (grandchild > 0)
                _exit(0);
        }
        exec_child(program.c_str(), vectors.argv.data(), vectors.env(), stdin_read.get(),
                   stdout_write.valid() ? stdout_write.get() : (request.discard_stdout ? -2 : -1),
                   request.detach, request.working_directory ? folder.c_str() : nullptr, report_write.get());
    }
    // The parent must drop its copy of the report write end, or read_report would never see
    // end-of-file. Closing the child's ends of the other pipes lets stdout reach end-of-file once
    // the child closes it.
    report_write.reset();
    stdin_read.reset();
    stdout_write.reset();
    base::Status started = read_report(report_read.get(), program);

    auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
    child->pid_ = pid;
    // Only the intermediate child is reaped here, and its status carries nothing; pid_ becomes -1
    // and no watch is added.
    if (request.detach) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!started.ok())
            return started.error();
        child->pid_ = -1;
        child->stdin_ = std::move(stdin_write);
        return child;
    }
    // A failed exec leaves a child that exited with 127; it is waited for so that no zombie
    // remains.
    if (!started.ok()) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return started.error();
    }
    child->callbacks_ = std::move(callbacks);
    child->stdin_ = std::move(stdin_write);
    // The pidfd lets the loop see the exit without SIGCHLD. If it cannot be opened, the child is
    // killed and reaped, since nothing else would follow it.
    child->pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!child->pidfd_.valid()) {
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return base::Error(base::kIoErr, "cannot follow the child process");
    }
    // The watches capture a raw pointer; the destructor removes them, so the lambdas never run on
    // a destroyed object.
    ChildProcess* raw = child.get();
    auto pid_watch = loop.add_fd(child->pidfd_.get(), runloop::FdEvents::Readable,
                                 [raw](runloop::FdEvents) { raw->reap(); });
    if (!pid_watch.ok())
        return pid_watch.error();
    child->pid_watch_ = std::move(*pid_watch);
    if (stdout_read.valid()) {
        // Non-blocking, so read_output can drain the pipe until EAGAIN without stalling the loop.
        fcntl(stdout_read.get(), F_SETFL, fcntl(stdout_read.get(), F_GETFL) | O_NONBLOCK);
        child->stdout_ = std::move(stdout_read);
        // output_ended_ starts true, so without a stdout pipe only the exit holds back
        // on_finished.
        child->output_ended_ = false;
        auto output_watch = loop.add_fd(child->stdout_.get(), runloop::FdEvents::Readable,
                                        [raw](runloop::FdEvents) { raw->read_output(); });
        if (!output_watch.ok())
            return output_watch.error();
        child->output_watch_ = std::move(*output_watch);
    }
    return child;
}

// Clearing the flag, followed by destruction of the shared_ptr member, expires the weak_ptr held
// by any read_output call on the stack.
ChildProcess::~ChildProcess() {
    *alive_ = false;
    pid_watch_.remove();
    output_watch_.remove();
}

void ChildProcess::read_output() {
    uint8_t buffer[64 * 1024];
    // on_output may destroy this object, so the weak_ptr is checked after each call and no member
    // is touched once it has expired.
    std::weak_ptr<bool> alive = alive_;
    while (true) {
        ssize_t count = read(stdout_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            return;
        if (count <= 0) {
            output_watch_.remove();
            stdout_.reset();
            output_ended_ = true;
            return maybe_finish();
        }
        if (callbacks_.on_output) {
            callbacks_.on_output(std::span<const uint8_t>(buffer, static_cast<size_t>(count)));
            if (alive.expired())
                return;
        }
    }
}

void ChildProcess::reap() {
    siginfo_t info{};
    // WNOHANG with si_pid zero means the pidfd woke before the child had exited; the watch stays
    // in place.
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
        return;
    pid_watch_.remove();
    pidfd_.reset();
    exited_ = true;
    // A normal exit gives its code; a killed or dumped child gives 128 plus the signal, so SIGKILL
    // (9) becomes 137.
    exit_status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    maybe_finish();
}

void ChildProcess::maybe_finish() {
    if (!exited_ || !output_ended_ || !callbacks_.on_finished)
        return;
    // Moved out before the call, so it runs at most once and can destroy this object while it runs
    // from a local.
    auto finished = std::exchange(callbacks_.on_finished, nullptr);
    finished(exit_status_);
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    // SIGPIPE is held back for this thread while writing, and one raised here is taken off again.
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending before this call is left alone.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    size_t written = 0;
    bool broken = false;
    while (written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN) {
            // For a non-blocking fd, this waits until the fd is writable instead of spinning.
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, -1);
            continue;
        }
        if (count <= 0) {
            // Only EPIPE counts as the reader being gone; any other failure ends the loop without
            // consuming a signal.
            broken = errno == EPIPE;
            break;
        }
        written += static_cast<size_t>(count);
    }
    // While blocked, the signal stayed pending; a zero-timeout wait removes one SIGPIPE so that
    // restoring the mask does not deliver it.
    if (broken && !was_pending) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_only, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written == bytes.size();
}

base::Result<SyncRun> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                 const std::optional<std::filesystem::path>& working_directory,
                                 std::span<const uint8_t> input) {
    ChildRequest request;
    request.program = program;
    request.argv = argv;
    request.pipe_stdout = true;
    // Standard input is piped only when there is input; otherwise the child reads /dev/null.
    request.pipe_stdin = !input.empty();
    request.working_directory = working_directory;
    // A private loop: nothing of the caller's loop runs meanwhile.
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    SyncRun result;
    bool finished = false;
    auto child = ChildProcess::start(
        loop, request,
        {[&](std::span<const uint8_t> bytes) { result.output.append(bytes.begin(), bytes.end()); },
         [&](int status) {
             result.exit_status = status;
             finished = true;
         }});
    if (!child.ok())
        return child.error();
    // The input is written in full before the loop runs, then the pipe is closed so the child sees
    // end-of-file.
    if (!input.empty()) {
        write_all((*child)->stdin_fd(), input);
        (*child)->close_stdin();
    }
    // Returns once on_finished has fired, which means both the exit and the end of output were
    // seen.
    loop.run_until([&] { return finished; });
    return result;
}

} // namespace corvane::updater::internal
