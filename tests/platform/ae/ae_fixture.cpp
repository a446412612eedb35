/*
 * Runs helper programs for the Apple-event tests in child processes. run_program forks, sends the
 * child's stdout and stderr to temporary files, execs the program, waits for it, and returns its
 * exit code and both outputs. Peer starts ae_test_peer in receive mode with its stdout on a pipe
 * and a gate pipe on fd 3, and reads its "ready" line to learn the process serial number.
 * open_gate releases a held handler, wait_exit and kill_now reap the child, and the destructor
 * kills the child before it closes the pipes.
 */
#include "ae_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace corvane::ae::test {
namespace {

// Builds argv before fork, so the child only calls what is safe there.
std::vector<char*> argv_of(const std::filesystem::path& program, std::vector<std::string>& arguments) {
    // Putting the program path first makes argv[0] the path that execv runs. The pointers point
    // into the strings of arguments, so the caller's vector must stay alive and unchanged until
    // execv.
    arguments.insert(arguments.begin(), program.string());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// A normal exit gives its own status, and a signal gives 128 plus the signal number, so SIGKILL
// (9) gives 137; anything else gives -1.
int exit_status(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::filesystem::path peer_program() {
    return CORVANE_AE_TEST_PEER;
}

std::filesystem::path aesend_program() {
    return CORVANE_AESEND;
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    corvane::test::TempDir files;
    const auto out_file = files / "out";
    const auto err_file = files / "err";
    std::vector<std::string> words = arguments;
    auto argv = argv_of(program, words);
    const pid_t pid = fork();
    // In the child, 126 means the output files or redirections could not be set up, and 127 means
    // execv returned.
    if (pid == 0) {
        const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    // If fork or waitpid fails, exit_code keeps its -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        result.exit_code = exit_status(status);
    result.out = corvane::test::read_text_file(out_file);
    result.err = corvane::test::read_text_file(err_file);
    return result;
}

Peer::Peer(const std::string& signature, const std::vector<std::string>& options) {
    int out[2];
    int gate[2];
    // Both pipes are close-on-exec, so the child keeps only the ends that are moved onto fds 1 and
    // 3.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    if (pipe2(gate, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    const auto err_file = files_ / "err";
    std::vector<std::string> words = {"receive", signature, "--log", (files_ / "log").string()};
    words.insert(words.end(), options.begin(), options.end());
    auto argv = argv_of(peer_program(), words);
    pid_ = fork();
    if (pid_ == 0) {
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If gate[0] already is fd 3, dup2 changes nothing and would leave close-on-exec set, so
        // the flag is cleared first and fd 3 stays open across execv either way.
        if (err < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0 || fcntl(gate[0], F_SETFD, 0) != 0 ||
            dup2(gate[0], 3) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes the child's ends, so read_line sees end of file once the child exits and
    // no copy of the gate's read end stays in the parent.
    close(out[1]);
    close(gate[0]);
    out_fd_ = out[0];
    gate_fd_ = gate[1];
    // If fork failed, psn_ stays kNoProcess and ready() reports false.
    if (pid_ < 0)
        return;
    // Blocks until the peer's first line. "ready 42" gives psn {0, 42}; any other line, or end of
    // file, leaves the peer not ready.
    const std::string line = read_line();
    if (line.starts_with("ready "))
        psn_ = {0, static_cast<uint32_t>(std::stoul(line.substr(6)))};
}

// The child is killed and reaped first, so it never runs with its pipes half closed.
Peer::~Peer() {
    kill_now();
    if (out_fd_ >= 0)
        close(out_fd_);
    if (gate_fd_ >= 0)
        close(gate_fd_);
}

// buffered_ keeps whatever was read past the newline for the next call. EINTR is retried, while
// end of file or another error returns an empty string, so a last line without a newline is never
// returned.
std::string Peer::read_line() {
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t count = read(out_fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return {};
        buffered_.append(buffer, static_cast<std::size_t>(count));
    }
}

void Peer::open_gate() {
    // The peer's hold handler waits for exactly one byte on fd 3; this writes it.
    EXPECT_EQ(write(gate_fd_, "g", 1), 1);
}

// waitpid is retried when a signal interrupts it. pid_ is set to -1 afterwards, so kill_now and
// the destructor do not reap a second time.
int Peer::wait_exit() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return exit_status(status);
}

// SIGKILL cannot be caught, and the wait that follows reaps the child, so none is left behind.
void Peer::kill_now() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    wait_exit();
}

std::string Peer::error_output() const {
    return corvane::test::read_text_file(files_ / "err");
}

// Each line is one text appended by the peer's note handler, in the order the notes were handled.
std::vector<std::string> Peer::log_lines() const {
    std::istringstream text(corvane::test::read_text_file(files_ / "log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

} // namespace corvane::ae::test
