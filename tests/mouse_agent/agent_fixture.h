// What the agent's process tests share: a private installation of the agent, child processes (the agent,
// the pane host stand-in), Apple events from the test process, the agent's test clock, and waiting for
// what another process brings about.
#pragma once

#include "loop_fixture.h"
#include "platform/ae/apple_event.h"
#include "platform/ae/transport.h"
#include "platform/base/result.h"
#include "platform/runloop/run_loop.h"
#include "program_runner.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::mouse_agent::test {

// Checks `condition` until it holds, for at most about ten seconds: again whenever a file changes in a
// folder given to `watch_for_changes` (what the agent, the driver and the pane write lands there), and
// at the latest every 100 ms for what leaves no file behind. For what another process does in its own
// time; never for a timer.
bool eventually(const std::function<bool()>& condition);
// Adds an existing folder to those whose changes wake `eventually`; kept until the folder is removed.
void watch_for_changes(const std::filesystem::path& folder);

// The lines of a text file (none when it is missing).
std::vector<std::string> file_lines(const std::filesystem::path& file);
// Whether `lines` holds `line` exactly.
bool has_line(const std::vector<std::string>& lines, const std::string& line);
// How many of `lines` contain `text`.
std::size_t count_containing(const std::vector<std::string>& lines, const std::string& text);
// The index of the first line that contains `text` at or after `from`, or nothing.
std::optional<std::size_t> find_containing(const std::vector<std::string>& lines, const std::string& text,
                                           std::size_t from = 0);

// The agent installed in `folder` as it ships: the staged application bundle (with the state-file
// session plug-in in its resources), the default preferences and the device bundle beside it.
class AgentInstall {
public:
    explicit AgentInstall(const std::filesystem::path& folder);
    [[nodiscard]] std::filesystem::path executable() const;
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// A program started in the background with its output (standard output and error) in a file. Killed on
// destruction when still running.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 std::filesystem::path output_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool exited() const { return pid_ <= 0; }
    void send_signal(int signal_number) const;
    // Waits (bounded) for the end: the exit status, 128 + the signal that ended it, or -1 when it was
    // still running and had to be killed.
    int wait_exit();
    [[nodiscard]] std::string output() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path output_file_;
};

// mouse_agent_pane_peer: the pane's host ('sprf') that records what the agent tells it.
class PanePeer {
public:
    // `answer`: what it replies to 'bdac' (see pane_peer.cpp).
    PanePeer(const std::filesystem::path& folder, const std::string& answer);
    [[nodiscard]] bool ready() const { return ready_; }
    // The event IDs received so far, in order.
    [[nodiscard]] std::vector<std::string> received() const;
    void set_answer(const std::string& answer) const;
    [[nodiscard]] std::size_t count(const std::string& event_id) const;

private:
    std::filesystem::path record_file_;
    std::filesystem::path answer_file_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// Apple events sent from the test process (unregistered, like a command-line tool).
class AgentClient {
public:
    AgentClient();
    // Sends to the process with signature 'CTKX' and waits (bounded) for the reply.
    base::Result<ae::AppleEvent> ask(ae::AEEventClass event_class, ae::AEEventID event_id,
                                     std::vector<std::pair<ae::AEKeyword, ae::Descriptor>> parameters = {});
    // The '----' short of the reply, or nothing when there was no reply or no such parameter.
    std::optional<int16_t> ask_short(ae::AEEventID event_id,
                                     std::vector<std::pair<ae::AEKeyword, ae::Descriptor>> parameters = {});

private:
    runloop::RealClock clock_;
    runloop::RunLoop loop_{clock_};
    std::unique_ptr<ae::Transport> transport_;
};

// The agent's test clock (trackdeck-background --test-clock).
class ClockClient {
public:
    explicit ClockClient(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {}
    // The agent's answer to "advance <milliseconds>", or "no answer: ..." when the exchange failed.
    std::string advance(long milliseconds) const;
    std::string send(const std::string& command) const;

private:
    std::filesystem::path socket_path_;
};

// What the agent's process tests share: a private root with this user's session active and the
// diagnostic log on (header, progress and formatted lines), the headless workspace with no opener on
// PATH, the agent installed as it ships, and the driver, the agent on its test clock, Apple events to it.
class AgentProcessFixture : public ::testing::Test {
protected:
    AgentProcessFixture();
    ~AgentProcessFixture() override;

    void write_session(uint32_t session_uid, bool active);
    void start_driver(const std::string& log_name = "simdriverd.log");
    // The agent on its test clock, with these further arguments.
    void start_agent(std::vector<std::string> arguments = {});
    // Lets the agent handle whatever already reached its sockets (driver messages among them).
    void settle();

    [[nodiscard]] std::vector<std::string> diag() const { return file_lines(diag_file); }
    [[nodiscard]] std::string dump_line(const std::string& text) const;
    void simctl(const std::vector<std::string>& words) const;
    // What the agent says first on standard error: the window backend and the workspace it chose.
    [[nodiscard]] std::string workspace_line() const;
    AgentClient& client();
    ClockClient& clock() { return clock_; }

    runloop::test::Watchdog watchdog{std::chrono::seconds(120)};
    corvane::test::PrivateRoot root;
    const std::filesystem::path session_file = root.path() / "session" / "state";
    corvane::test::ScopedEnv session_env{"CORVANE_SESSION_STATE_FILE", session_file.string()};
    corvane::test::ScopedEnv workspace_env{"CORVANE_WORKSPACE", "headless"};
    corvane::test::ScopedEnv ui_env{"CORVANE_UI", "headless"};
    // The agent's first line: the window backend it chose.
    std::string ui_line = "ui: headless (CORVANE_UI=headless)\n";
    corvane::test::ScopedEnv path_env{"PATH", (root.path() / "no-opener").string()};
    const std::filesystem::path diag_file = root.root() / "var/tmp/TDBkgnd_Diags.txt";
    const std::filesystem::path clock_socket = root.path() / "clock.sock";
    const std::string uid;
    AgentInstall install{root.path() / "Support"};
    std::unique_ptr<corvane::test::SimDriver> driver;
    std::unique_ptr<ChildProcess> agent;

private:
    ClockClient clock_{clock_socket};
    std::unique_ptr<AgentClient> client_;
};

} // namespace corvane::mouse_agent::test
