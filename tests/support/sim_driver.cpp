/*
 * Starts a driver daemon with posix_spawn, sends its stdout and stderr to the log file, and polls
 * until it comes up. The constructor returns once the registry socket answers, the child exits, or
 * the tries run out, leaving either pid_ set or failure_ filled. stop and the destructor end it
 * with SIGTERM. simctl and dump run the control program through run_program, and the free
 * functions pick numbers and lines out of dump output.
 */
#include "sim_driver.h"

#include "platform/base/seqpacket_socket.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace corvane::test {
namespace {

// 500 tries with a 10 ms pause allow about five seconds, plus probe time, before giving up.
constexpr int kStartTries = 500;
constexpr auto kPauseBetweenTries = std::chrono::milliseconds(10);

// storage owns the strings; the returned pointers are valid only while storage lives unchanged.
std::vector<char*> argument_vector(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   std::vector<std::string>& storage) {
    storage.clear();
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> vector;
    for (std::string& argument : storage)
        vector.push_back(argument.data());
    vector.push_back(nullptr);
    return vector;
}

int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool registry_answers() {
    return base::seqpacket::answers_at(SimDriver::registry_socket());
}

} // namespace

std::filesystem::path SimDriver::registry_socket() {
    const char* root = std::getenv("CORVANE_ROOT");
    // CORVANE_ROOT counts only when absolute: /tmp/r gives /tmp/r/run/corvane/iokit.sock, while an
    // unset, empty or relative value gives /run/corvane/iokit.sock.
    return std::filesystem::path(root != nullptr && root[0] == '/' ? root : "/") / "run/corvane/iokit.sock";
}

SimDriver::SimDriver(std::filesystem::path log_file) : SimDriver(std::move(log_file), {}) {}

SimDriver::SimDriver(std::filesystem::path log_file, std::vector<std::string> arguments,
                     const std::string& program_name)
    : log_file_(std::move(log_file)) {
    const auto program = built_program(program_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND,
                                     0600);
    // Descriptor 2 becomes a copy of the log opened on 1, so both streams share one open file;
    // O_APPEND keeps their writes from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    SpawnAttributes attributes;
    const bool source_named =
        std::any_of(arguments.begin(), arguments.end(),
                    [](const std::string& argument) { return argument.starts_with("--active-user-source"); });
    // Any argument starting with --active-user-source counts, including the two-word form whose
    // value comes next.
    if (!source_named)
        arguments.push_back("--active-user-source=any");
    std::vector<std::string> storage;
    auto argv = argument_vector(program, arguments, storage);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        failure_ = program.string() + " cannot be started: " + std::strerror(spawned);
        return;
    }
    for (int tries = 0; tries < kStartTries; ++tries) {
        int status = 0;
        // A daemon that exits early is reaped here, and its log goes into failure_ to show why.
        if (waitpid(child, &status, WNOHANG) == child) {
            failure_ = program_name + " exited with status " + std::to_string(exit_code_of(status)) + ": " +
                       read_text_file(log_file_);
            return;
        }
        if (registry_answers()) {
            pid_ = child;
            return;
        }
        std::this_thread::sleep_for(kPauseBetweenTries);
    }
    // Killed and reaped so a daemon that never answered does not outlive the test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    failure_ = program_name + " did not answer at " + registry_socket().string();
}

SimDriver::~SimDriver() {
    stop();
}

int SimDriver::stop() {
    // Covers a failed start and a second call, so the destructor sends nothing after an explicit
    // stop.
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return exit_code_of(status);
}

std::string SimDriver::log() const {
    return read_text_file(log_file_);
}

ProgramRun SimDriver::simctl(const std::vector<std::string>& words) const {
    return run_program(built_program("corvane-simctl"), words);
}

std::vector<std::string> SimDriver::dump() const {
    const ProgramRun run = simctl({"dump"});
    std::vector<std::string> lines;
    if (run.exit_status != 0)
        return lines;
    std::size_t start = 0;
    // Splits on newlines; a final newline adds no empty line, so "a\nb\n" gives {"a", "b"}, but
    // blank lines inside are kept.
    while (start < run.out.size()) {
        std::size_t end = run.out.find('\n', start);
        if (end == std::string::npos)
            end = run.out.size();
        lines.push_back(run.out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<uint64_t> dump_counter(const std::vector<std::string>& lines, const std::string& label) {
    // Only the first line containing label is read; if no digits follow it, the result is nullopt
    // without looking further. A digit run too large for unsigned long long makes std::stoull
    // throw.
    for (const std::string& line : lines) {
        std::size_t at = line.find(label);
        if (at == std::string::npos)
            continue;
        at += label.size();
        if (at < line.size() && line[at] == ':')
            ++at;
        while (at < line.size() && line[at] == ' ')
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9')
            ++end;
        if (end == at)
            return std::nullopt;
        return std::stoull(line.substr(at, end - at));
    }
    return std::nullopt;
}

std::vector<std::string> dump_lines_starting(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> matching;
    for (const std::string& line : lines) {
        // rfind from position 0 matches only at the start; an empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0)
            matching.push_back(line);
    }
    return matching;
}

} // namespace corvane::test
