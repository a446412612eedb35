/*
 * Helpers for tests that run the agent as a real process. They install a copy of the staged agent
 * bundle and spawn it, the driver and peer programs with their output captured in files. They wait
 * on conditions that are woken by inotify changes in watched folders, with a short poll as a
 * backstop. They also talk to the agent by Apple event and by its test-clock socket. The fixture's
 * constructor writes the session state file and registers its watches before any test runs, so
 * each later `eventually` wakes on file changes under the test root and `var/tmp`.
 */
#include "agent_fixture.h"

#include "platform/ae/process_manager.h"
#include "platform/ae/registry_process_source.h"
#include "platform/base/seqpacket_socket.h"
#include "platform/cf/preferences.h"
#include "program_runner.h"
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>

// Passed to posix_spawn, so children inherit this process's environment, including any PATH a test
// has replaced.
extern char** environ;

namespace corvane::mouse_agent::test {
namespace fs = std::filesystem;
namespace {

// Upper bound for every `eventually` and for `wait_exit`'s wait on the child's descriptor.
constexpr auto kLongestWait = std::chrono::seconds(10);
// For conditions no file change announces (a driver's state, an Apple-event reply).
constexpr int kBackstopMilliseconds = 100;
// Relative to the build directory, where the agent bundle is staged.
constexpr char kSupportPath[] = "stage/lib/corvane/TrackDeck.prefPane/Contents/Resources/Support";
constexpr char kBundleName[] = "TrackDeck Background.app";

// CORVANE_BUILD_DIR wins; otherwise the folder two levels above where built programs are placed.
fs::path build_dir() {
    const char* value = std::getenv("CORVANE_BUILD_DIR");
    return value != nullptr ? fs::path(value) : corvane::test::built_program("x").parent_path().parent_path();
}

// Follows the shell's convention: the exit code, or 128 plus the signal number (SIGKILL, 9, gives
// 137), and -1 for any other status.
int status_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// One inotify instance for the test process: the folders whose changes wake a wait.
int change_watch() {
    // Created once per process. If inotify_init1 fails it holds -1, the watches are skipped and
    // waits fall back to the backstop poll alone.
    static const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    return fd;
}

// The descriptor is non-blocking, so the loop ends once read finds nothing left. Draining before
// each check means only changes made after that check can wake the next poll.
void drain_changes() {
    // Aligned so the kernel can write inotify_event records into it; the events are discarded, not
    // parsed.
    alignas(inotify_event) char buffer[4096];
    while (read(change_watch(), buffer, sizeof buffer) > 0) {
    }
}

} // namespace

// A failure to add the watch is ignored. Only entries directly in `folder` are watched, not its
// subfolders.
void watch_for_changes(const fs::path& folder) {
    if (change_watch() >= 0)
        (void)inotify_add_watch(change_watch(), folder.c_str(),
                                IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB);
}

// Checks the condition, then sleeps until a watched folder changes or 100 ms pass, and repeats
// until the 10-second deadline. For example, driver state that no file announces is still seen
// within about 100 ms of changing.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    for (;;) {
        drain_changes();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // With no inotify descriptor the count passed is 0, making poll a plain 100 ms sleep.
        pollfd changes{change_watch(), POLLIN, 0};
        (void)poll(&changes, change_watch() >= 0 ? 1 : 0, kBackstopMilliseconds);
    }
}

// A missing or unreadable file gives an empty vector.
std::vector<std::string> file_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The diagnostic log ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Exact whole-line match, after file_lines has removed the CR.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Counts lines that contain `text` anywhere.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

// Returns the index of the first line at or after `from` that contains `text`, or nullopt if none
// does.
std::optional<std::size_t> find_containing(const std::vector<std::string>& lines, const std::string& text,
                                           std::size_t from) {
    for (std::size_t index = from; index < lines.size(); ++index) {
        if (lines[index].find(text) != std::string::npos)
            return index;
    }
    return std::nullopt;
}

// fs::copy throws if the staged bundle is missing, so a bad build fails the fixture's
// construction. The defaults plist and device folder go beside the bundle.
AgentInstall::AgentInstall(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    const fs::path bundle = folder_ / kBundleName;
    fs::copy(build_dir() / kSupportPath / kBundleName, bundle, fs::copy_options::recursive);
    // Whatever backend the build configured, the tests drive the state-file one.
    const fs::path session = bundle / "Contents/Resources/FastUserSwitch.bundle";
    // Removed first so that none of the configured backend's files remain among the copied ones.
    fs::remove_all(session);
    fs::copy(CORVANE_STATE_FILE_SESSION_BUNDLE, session, fs::copy_options::recursive);
    fs::copy(fs::path(CORVANE_MOUSE_RESOURCES) / "TrackDeck_Default.plist", folder_);
    fs::copy(fs::path(CORVANE_MOUSE_RESOURCES) / "TDDevices.tddev", folder_ / "TDDevices.tddev",
             fs::copy_options::recursive);
}

fs::path AgentInstall::executable() const {
    return folder_ / kBundleName / "Contents/MacOS/trackdeck-background";
}

// The argv pointers point into `storage`, which lives until posix_spawn has returned. stdin reads
// /dev/null, and stdout and stderr share one file so their lines keep their order. If the spawn
// fails, pid_ is left as it was, and every other method checks it before use.
ChildProcess::ChildProcess(const fs::path& program, const std::vector<std::string>& arguments,
                           fs::path output_file)
    : output_file_(std::move(output_file)) {
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties whatever an earlier process left in the same file.
    posix_spawn_file_actions_addopen(&actions, 1, output_file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const corvane::test::SpawnAttributes attributes;
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], &actions, attributes.get(), argv.data(), environ) == 0)
        pid_ = child;
    posix_spawn_file_actions_destroy(&actions);
}

// Kills and reaps a child that was never waited for. wait_exit sets pid_ to -1, so a child that
// has exited is not signalled again here.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::send_signal(int signal_number) const {
    if (pid_ > 0)
        kill(pid_, signal_number);
}

// Checks first with WNOHANG in case the child has already ended. It then waits up to 10 seconds on
// a pidfd, or polls waitpid through `eventually` if pidfd_open failed. A child still running after
// that is killed and -1 is returned.
int ChildProcess::wait_exit() {
    if (pid_ <= 0)
        return -1;
    int status = 0;
    // The process's descriptor becomes readable when it ends.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended && process >= 0) {
        pollfd end{process, POLLIN, 0};
        const int waited = poll(&end, 1, static_cast<int>(std::chrono::milliseconds(kLongestWait).count()));
        ended = waited > 0 && waitpid(pid_, &status, 0) == pid_;
    } else if (!ended) {
        ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    }
    if (process >= 0)
        close(process);
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return status_of(status);
}

// Rereads the whole file on each call, so it includes everything written so far.
std::string ChildProcess::output() const {
    return corvane::test::read_text_file(output_file_);
}

// The old record is removed so received() starts empty. The answer is written before the peer
// starts. ready_ becomes true only if the peer prints "ready" within the wait.
PanePeer::PanePeer(const fs::path& folder, const std::string& answer)
    : record_file_(folder / "pane-received"), answer_file_(folder / "pane-answer") {
    fs::remove(record_file_);
    set_answer(answer);
    const fs::path output = folder / "pane-output";
    process_ = std::make_unique<ChildProcess>(
        CORVANE_PANE_PEER, std::vector<std::string>{record_file_.string(), answer_file_.string()}, output);
    ready_ = eventually([&] { return corvane::test::read_text_file(output).starts_with("ready\n"); });
}

std::vector<std::string> PanePeer::received() const {
    return file_lines(record_file_);
}

void PanePeer::set_answer(const std::string& answer) const {
    corvane::test::write_text_file(answer_file_, answer + "\n");
}

// Counts lines exactly equal to `event_id`.
std::size_t PanePeer::count(const std::string& event_id) const {
    const auto lines = received();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), event_id));
}

// If the transport cannot be created, transport_ stays empty and every ask returns kIoErr.
AgentClient::AgentClient() {
    auto transport = ae::Transport::create(loop_, std::nullopt);
    if (transport)
        transport_ = std::move(*transport);
}

// Looks the agent up by its signature on every call, so a restarted agent is found again.
// Parameters that fail to attach are dropped, and the reply is awaited for up to 20 seconds.
base::Result<ae::AppleEvent>
AgentClient::ask(ae::AEEventClass event_class, ae::AEEventID event_id,
                 std::vector<std::pair<ae::AEKeyword, ae::Descriptor>> parameters) {
    if (!transport_)
        return base::Error(base::kIoErr, "no transport");
    ae::RegistryProcessSource source(transport_->registry());
    ae::ProcessManager processes(source);
    auto agent = processes.find_process_by_signature(base::fourcc("CTKX"));
    if (!agent)
        return agent.error();
    ae::AppleEvent event = ae::AppleEvent::make(event_class, event_id, *agent);
    for (auto& [keyword, value] : parameters)
        (void)event.put_param(keyword, std::move(value));
    return transport_->send(event, {ae::ReplyMode::WaitReply, ae::Priority::Normal,
                                    ae::Timeout::after(std::chrono::seconds(20))});
}

// Any send error or missing int16 direct object gives nullopt, so tests comparing with 0 or 1 fail
// rather than crash.
std::optional<int16_t>
AgentClient::ask_short(ae::AEEventID event_id,
                       std::vector<std::pair<ae::AEKeyword, ae::Descriptor>> parameters) {
    auto reply = ask(base::fourcc("tdkx"), event_id, std::move(parameters));
    if (!reply)
        return std::nullopt;
    auto value = reply->get_int16(ae::kKeyDirectObject);
    return value ? std::optional<int16_t>(*value) : std::nullopt;
}

std::string ClockClient::advance(long milliseconds) const {
    return send("advance " + std::to_string(milliseconds));
}

// Opens one connection per command. Every failure returns a string beginning "no answer", so
// callers checking for "ok " fail with a readable message.
std::string ClockClient::send(const std::string& command) const {
    namespace seqpacket = base::seqpacket;
    auto connected = seqpacket::connect_to(socket_path_, seqpacket::Blocking::Yes);
    if (!connected.ok())
        return std::string("no answer: ") + std::strerror(connected.error);
    // An agent that never answers fails the test instead of hanging it.
    const timeval limit{30, 0};
    setsockopt(connected.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
    if (seqpacket::send_frame(connected.fd.get(), std::span(bytes, command.size()), -1,
                              seqpacket::Blocking::Yes) != 0)
        return "no answer: the command was not sent";
    std::array<uint8_t, 256> buffer{};
    const auto received = seqpacket::receive_frame(connected.fd.get(), buffer, seqpacket::Blocking::Yes);
    if (received.error != 0 || received.closed())
        return "no answer: nothing came back";
    // wire_size can exceed the 256-byte buffer for a longer frame; the min keeps the copy inside
    // the buffer.
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       std::min(received.wire_size, buffer.size()));
}

// The session file names this user as active. The Displevel preference is written for the agent's
// diagnostics domain on the current host before any agent starts.
AgentProcessFixture::AgentProcessFixture() : uid(std::to_string(getuid())) {
    fs::create_directories(root.root() / "var/tmp");
    write_session(getuid(), true);
    watch_for_changes(root.path());
    watch_for_changes(root.root() / "var/tmp");
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    preferences.set_value("Displevel", cf::Value::integer(0x0043FFFF),
                          "com.corvane.trackdeck.background.diags", cf::UserScope::CurrentUser,
                          cf::HostScope::CurrentHost);
    EXPECT_TRUE(preferences.synchronize("com.corvane.trackdeck.background.diags", cf::UserScope::CurrentUser,
                                        cf::HostScope::CurrentHost));
}

// The agent is stopped before the driver it is attached to.
AgentProcessFixture::~AgentProcessFixture() {
    agent.reset();
    driver.reset();
}

// Written to a neighbour and renamed into place, so a reader sees either the old or the new state,
// never half of one. For uid 501 active the file reads "501 1".
void AgentProcessFixture::write_session(uint32_t session_uid, bool active) {
    fs::create_directories(session_file.parent_path());
    const fs::path next = session_file.parent_path() / "state.new";
    corvane::test::write_text_file(next, std::to_string(session_uid) + (active ? " 1\n" : " 0\n"));
    fs::rename(next, session_file);
}

// The log name lets a restarted driver write to a separate log.
void AgentProcessFixture::start_driver(const std::string& log_name) {
    driver = std::make_unique<corvane::test::SimDriver>(root.path() / log_name);
    ASSERT_TRUE(driver->running()) << driver->failure();
}

// A stale socket from an earlier agent is removed first. "--test-clock" is placed ahead of the
// caller's arguments.
void AgentProcessFixture::start_agent(std::vector<std::string> arguments) {
    fs::remove(clock_socket);
    arguments.insert(arguments.begin(), {"--test-clock", clock_socket.string()});
    agent = std::make_unique<ChildProcess>(install.executable(), arguments, root.path() / "agent-output");
}

// Advancing by zero is a full round trip through the agent's clock socket; only an "ok " reply
// passes.
void AgentProcessFixture::settle() {
    ASSERT_TRUE(clock().advance(0).starts_with("ok ")) << agent->output();
}

// Returns the first dump line containing `text`, or a message naming `text`, so a failed
// comparison shows what was looked for.
std::string AgentProcessFixture::dump_line(const std::string& text) const {
    const auto lines = driver->dump();
    const auto found = find_containing(lines, text);
    return found ? lines[*found] : "(no line with " + text + ")";
}

void AgentProcessFixture::simctl(const std::vector<std::string>& words) const {
    const auto run = driver->simctl(words);
    ASSERT_EQ(run.exit_status, 0) << run.err;
}

// The agent's expected opening output: the ui line set by the test and the headless workspace
// report under this root.
std::string AgentProcessFixture::workspace_line() const {
    return ui_line + "workspace: headless: recording clipboard, keys and beep in " +
           (root.path() / "run/corvane/workspace-record.log").string() +
           "; processes from the Apple-event registry\n";
}

// Created on first use, after the fixture's environment is in place.
AgentClient& AgentProcessFixture::client() {
    if (!client_)
        client_ = std::make_unique<AgentClient>();
    return *client_;
}

} // namespace corvane::mouse_agent::test
