// The mouse agent (trackdeck-background, as staged) run against corvane-simdriverd in a private root, with
// the headless workspace and the state-file session:
//
//  - activation: the driver's user-identity event for the agent's own user (posted through the control
//    socket) until the agent's requests stop reaching the driver; median time and the number of requests,
//    with the shipped defaults;
//  - the idle agent: wake-ups (voluntary context switches of all its threads, less one for each request it
//    made to the driver, which blocks it within the same wake-up), CPU time and resident size
//    over CORVANE_BENCH_IDLE_SECONDS (default 60), with 50 further processes in the registry and one in
//    front;
//  - a press to the launcher's exec: a button bound to a URL is pressed through the control socket; the
//    opener on PATH is a probe that reports when it started. The whole path runs from sending the press;
//    the agent's share from the driver's reply (the notification is posted by then) to the probe's start,
//    so it also holds the exec and the probe's own start;
//  - the front-application check's query (front process, then the list) against a registry of 50
//    processes: the watched source against re-reading the registry (Google Benchmark, in this process).
//
//   cmake --preset bench && cmake --build --preset bench --target agent_bench
//   CORVANE_BUILD_DIR=$PWD/build-bench build-bench/bench/agent_bench
#include "driverapi/driver_messages.h"
#include "goal_report.h"
#include "platform/ae/internal/registry_files.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/watched_registry_process_source.h"
#include "platform/cf/preferences.h"
#include "platform/cf/value.h"
#include "platform/iokit/seqpacket.h"
#include "program_runner.h"
#include "sim_driver.h"
#include "simdrivers/control_protocol.h"
#include "test_support.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr int kRegisteredProcesses = 50;
// Far above the serial numbers the agent and the driver are given, so the two never meet.
constexpr uint32_t kFirstBenchPsn = 100000;
constexpr int kActivations = 25;
constexpr int kPresses = 200;
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr const char* kAgentPath = "stage/lib/corvane/TrackDeck.prefPane/Contents/Resources/Support/"
                                   "TrackDeck Background.app/Contents/MacOS/trackdeck-background";

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

fs::path build_dir() {
    const char* value = std::getenv("CORVANE_BUILD_DIR");
    return value != nullptr ? fs::path(value) : test::built_program("x").parent_path().parent_path();
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// One request on the driver's control socket (one per connection); the reply's text, or nothing.
std::optional<std::string> control(const std::vector<std::string>& words) {
    auto socket =
        iokit::connect_seqpacket(simdrivers::control::control_socket_path(), std::chrono::seconds(5));
    if (!socket.ok())
        return std::nullopt;
    simdrivers::control::Request request;
    request.words = words;
    if (!iokit::send_frame(socket->get(), simdrivers::control::encode(request), -1, iokit::Wait::Block).ok())
        return std::nullopt;
    auto frame = iokit::receive_frame(socket->get(), simdrivers::control::kMaxFrameBytes, iokit::Wait::Block);
    if (!frame.ok() || !*frame)
        return std::nullopt;
    auto reply = simdrivers::control::decode_reply((*frame)->bytes);
    if (!reply.ok() || reply->status != simdrivers::control::kDone)
        return std::nullopt;
    return reply->text;
}

// The dump's "requests by code:" line as name -> count.
std::map<std::string, uint64_t> request_counts() {
    std::map<std::string, uint64_t> counts;
    const auto dump = control({"dump"});
    if (!dump)
        return counts;
    const std::string label = "requests by code:";
    const auto start = dump->find(label);
    if (start == std::string::npos)
        return counts;
    std::string line = dump->substr(start + label.size(), dump->find('\n', start) - start - label.size());
    line = line.substr(0, line.find(';'));
    std::stringstream items(line);
    for (std::string item; std::getline(items, item, ',');) {
        const auto space = item.find_last_of(' ');
        if (space == std::string::npos || space + 1 >= item.size())
            continue;
        const auto name_start = item.find_first_not_of(' ');
        counts[item.substr(name_start, space - name_start)] =
            std::strtoull(item.c_str() + space + 1, nullptr, 10);
    }
    return counts;
}

uint64_t total(const std::map<std::string, uint64_t>& counts, const std::vector<std::string>& ignored) {
    uint64_t sum = 0;
    for (const auto& [name, count] : counts) {
        if (std::find(ignored.begin(), ignored.end(), name) == ignored.end())
            sum += count;
    }
    return sum;
}

// Polls the request counts until they have not moved for kQuiet (or `limit` passed). Returns when the
// last change was first seen, and the final total.
struct Settled {
    double at = 0;
    uint64_t total = 0;
    bool ok = false;
};
Settled wait_until_settled(const std::vector<std::string>& ignored, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    Settled settled{monotonic_seconds(), total(request_counts(), ignored), false};
    auto last_change = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const uint64_t now_total = total(request_counts(), ignored);
        if (now_total != settled.total) {
            settled = {monotonic_seconds(), now_total, false};
            last_change = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - last_change >= kQuiet) {
            settled.ok = true;
            return settled;
        }
    }
    return settled;
}

// What /proc says of a process and its threads.
struct ProcessUsage {
    uint64_t voluntary_switches = 0;
    uint64_t cpu_nanoseconds = 0;
    uint64_t rss_kilobytes = 0;
};
ProcessUsage usage_of(pid_t pid) {
    ProcessUsage usage;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc / "task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                usage.voluntary_switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        std::ifstream schedstat(task.path() / "schedstat");
        uint64_t runtime = 0;
        if (schedstat >> runtime)
            usage.cpu_nanoseconds += runtime;
    }
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            usage.rss_kilobytes = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return usage;
}

// Registration records for processes that live as long as the benchmark: this process's pid and start
// time under serial numbers of their own, all background-only but `front_low`.
bool register_processes(const ae::Registry& registry, uint32_t first_low, int count, uint32_t front_low) {
    const auto start_time = ae::internal::process_start_time(getpid());
    if (!start_time)
        return false;
    for (int index = 0; index < count; ++index) {
        ae::internal::RegistrationRecord record;
        const uint32_t low = first_low + static_cast<uint32_t>(index);
        record.info.psn = {0, low};
        record.info.pid = getpid();
        record.info.signature = base::fourcc("BNCH");
        record.info.type = base::fourcc("APPL");
        record.info.name = "Bench " + std::to_string(low);
        record.info.mode = low == front_low ? 0 : ae::kModeOnlyBackground;
        record.start_time = *start_time;
        auto bytes = ae::internal::encode_record(record);
        if (!bytes ||
            !ae::internal::replace_file(registry.folder() / (std::to_string(low) + ".proc"), *bytes))
            return false;
    }
    return true;
}

// This user's preferences: the right button opens a URL.
bool store_right_button_url(const std::string& url) {
    const auto dict = [](std::initializer_list<std::pair<std::string, cf::Value>> entries) {
        cf::Value value = cf::Value::dictionary();
        for (const auto& [key, entry] : entries)
            value.as_dictionary()->set(key, entry);
        return value;
    };
    const cf::Value response = dict({{"ButtonLabel", cf::Value::string("Open")},
                                     {"Response", dict({{"LaunchURL", cf::Value::string(url)}})}});
    const cf::Value settings =
        dict({{"ApplicationSetData",
               dict({{"Default",
                      dict({{"ApplicationName", cf::Value::string("Default")},
                            {"ButtonData", dict({{"RightButton", dict({{"No modifiers", response}})}})}})}})},
              {"PrefVersion", cf::Value::string("4.0.0")}});
    cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
    preferences.set_value("TDPrefData", settings, "com.corvane.trackdeck", cf::UserScope::CurrentUser,
                          cf::HostScope::AnyHost);
    return preferences.synchronize("com.corvane.trackdeck", cf::UserScope::CurrentUser,
                                   cf::HostScope::AnyHost);
}

// The datagram socket the probe reports to.
class ProbeSocket {
public:
    explicit ProbeSocket(const fs::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
        const timeval limit{5, 0};
        if (fd_ >= 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ProbeSocket() {
        if (fd_ >= 0)
            close(fd_);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;
    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    // The probe's reading, or nothing after five seconds.
    [[nodiscard]] std::optional<double> next() const {
        int64_t reading[2] = {};
        if (recv(fd_, reading, sizeof reading, 0) != static_cast<ssize_t>(sizeof reading))
            return std::nullopt;
        return static_cast<double>(reading[0]) + static_cast<double>(reading[1]) * 1e-9;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

// The agent, started from the staged bundle with its output in a file, and stopped with SIGTERM.
std::unique_ptr<test::Child> start_agent(const fs::path& output) {
    test::ChildStreams streams;
    streams.output_file = output;
    streams.error_to_output = true;
    auto agent = std::make_unique<test::Child>(build_dir() / kAgentPath, std::vector<std::string>{}, streams);
    if (!agent->started()) {
        std::fprintf(stderr, "%s\n", agent->failure().c_str());
        return nullptr;
    }
    return agent;
}

// The agent is active when the driver has its user and its start-up requests have stopped.
bool wait_until_active(const std::vector<std::string>& ignored) {
    const std::string user = "active user: " + std::to_string(getuid());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto dump = control({"dump"});
        if (dump && dump->find(user) != std::string::npos)
            return wait_until_settled(ignored, std::chrono::seconds(20)).ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string count_text(double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f %s", value, unit);
    return text;
}

bool report_bound(const std::string& goal, double measured, double bound, const char* unit) {
    return bench::report_goal(goal, "measured", count_text(measured, unit), "bound", count_text(bound, unit),
                              measured / bound, bench::Bound::AtMost, 1.0);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    test::PrivateRoot root;
    const fs::path session_file = root.path() / "session" / "state";
    fs::create_directories(session_file.parent_path());
    test::write_text_file(session_file, std::to_string(getuid()) + " 1\n");
    test::ScopedEnv session_env{"CORVANE_SESSION_STATE_FILE", session_file.string()};
    test::ScopedEnv workspace_env{"CORVANE_WORKSPACE", "headless"};
    test::ScopedEnv ui_env{"CORVANE_UI", "headless"};
    test::ScopedEnv path_env{"PATH", std::string(CORVANE_BENCH_OPENER_FOLDER) + ":/usr/bin:/bin"};
    const fs::path probe_path = root.path() / "probe.sock";
    test::ScopedEnv probe_env{"CORVANE_BENCH_PROBE_SOCKET", probe_path.string()};
    const int idle_seconds = std::getenv("CORVANE_BENCH_IDLE_SECONDS") != nullptr
                                 ? std::max(1, std::atoi(std::getenv("CORVANE_BENCH_IDLE_SECONDS")))
                                 : 60;

    auto registry = ae::Registry::open();
    if (!registry) {
        std::fprintf(stderr, "%s\n", registry.error().context().c_str());
        return 1;
    }
    if (!register_processes(*registry, kFirstBenchPsn, kRegisteredProcesses, kFirstBenchPsn + 7)) {
        std::fprintf(stderr, "cannot write the registry's records\n");
        return 1;
    }

    // The front-application check's query, in this process.
    ae::RegistryProcessSource plain(*registry);
    ae::WatchedRegistryProcessSource watched(*registry);
    const auto front_check = [](ae::ProcessSource& source, benchmark::State& state) {
        const ae::ProcessManager manager(source);
        for (auto _ : state) {
            const auto front = manager.get_front_process();
            if (!front || !manager.get_process_information(*front))
                state.SkipWithError("the query failed");
        }
    };
    benchmark::RegisterBenchmark("front_check/reread_registry",
                                 [&](benchmark::State& state) { front_check(plain, state); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(3);
    benchmark::RegisterBenchmark("front_check/watched_registry",
                                 [&](benchmark::State& state) { front_check(watched, state); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Repetitions(3);
    bench::TimesReporter times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    bool all_met = true;
    if (const auto reread = times.seconds("front_check/reread_registry"),
        kept = times.seconds("front_check/watched_registry");
        reread && kept)
        std::printf("front-application check with %d processes registered: re-read %s, watched %s (%.1fx)\n",
                    kRegisteredProcesses, bench::microseconds(*reread).c_str(),
                    bench::microseconds(*kept).c_str(), *reread / *kept);

    // Activation runs with no front process, so that no application switch from the next timer tick
    // mixes into its requests; the records come back for the idle agent.
    for (int index = 0; index < kRegisteredProcesses; ++index)
        fs::remove(registry->folder() /
                   (std::to_string(kFirstBenchPsn + static_cast<uint32_t>(index)) + ".proc"));

    test::SimDriver driver(root.path() / "simdriverd.log");
    if (!driver.running()) {
        std::fprintf(stderr, "corvane-simdriverd did not start: %s\n", driver.failure().c_str());
        return 1;
    }
    if (!control({"attach", "2004", "0x400"})) {
        std::fprintf(stderr, "attaching a mouse failed\n%s", driver.log().c_str());
        return 1;
    }

    // Activation, with the shipped defaults (no preferences of the user's yet).
    auto agent = start_agent(root.path() / "agent-output");
    if (!agent)
        return 1;
    // The agent's own fallback read of the driver's events comes on every timer tick: the requests it
    // makes are left out of the counts.
    std::vector<std::string> ignored;
    if (!wait_until_active(ignored)) {
        std::fprintf(stderr, "the agent did not become active\n%s\n%s", driver.log().c_str(),
                     test::read_text_file(root.path() / "agent-output").c_str());
        return 1;
    }
    {
        const auto before = request_counts();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (const auto& [name, count] : request_counts()) {
            const auto found = before.find(name);
            if (found == before.end() || found->second != count)
                ignored.push_back(name);
        }
    }
    std::vector<double> activation_times;
    std::vector<double> activation_requests;
    for (int round = 0; round < kActivations; ++round) {
        const uint64_t before = total(request_counts(), ignored);
        const double sent = monotonic_seconds();
        if (!control({"notify", std::to_string(driverapi::kCodeUserIdentity), std::to_string(getuid())}))
            break;
        const Settled settled = wait_until_settled(ignored, std::chrono::seconds(10));
        if (!settled.ok || settled.total == before)
            break;
        activation_times.push_back(settled.at - sent);
        activation_requests.push_back(static_cast<double>(settled.total - before));
    }
    std::string ignored_names;
    for (const auto& name : ignored)
        ignored_names += (ignored_names.empty() ? "" : ", ") + name;
    std::printf("activation: %zu rounds; requests per activation (median) %.0f; left out as the idle agent's "
                "own: %s\n",
                activation_times.size(), percentile(activation_requests, 0.5),
                ignored_names.empty() ? "none" : ignored_names.c_str());
    if (activation_times.size() != static_cast<std::size_t>(kActivations)) {
        std::printf("GOAL activation: a round failed MISSED\n");
        all_met = false;
    } else {
        all_met &= bench::report_goal(
            "activation to defaults loaded, median of " + std::to_string(kActivations) + " (" +
                count_text(percentile(activation_requests, 0.5), "requests").c_str() + ")",
            "measured", bench::milliseconds(percentile(activation_times, 0.5)), "bound",
            bench::milliseconds(0.008), percentile(activation_times, 0.5) / 0.008, bench::Bound::AtMost, 1.0);
    }

    // The idle agent, with the registered processes back and one of them in front.
    if (!register_processes(*registry, kFirstBenchPsn, kRegisteredProcesses, kFirstBenchPsn + 7)) {
        std::fprintf(stderr, "cannot write the registry's records\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const uint64_t requests_before = total(request_counts(), {});
    const ProcessUsage idle_before = usage_of(agent->pid());
    const double idle_start = monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const ProcessUsage idle_after = usage_of(agent->pid());
    const double idle_length = monotonic_seconds() - idle_start;
    const uint64_t idle_requests = total(request_counts(), {}) - requests_before;
    // A request to the driver blocks the agent until the reply comes: one more switch within the same
    // wake-up, not a wake-up of its own.
    const uint64_t switches = idle_after.voluntary_switches - idle_before.voluntary_switches;
    const double wakeups = static_cast<double>(switches - std::min(switches, idle_requests)) / idle_length;
    std::printf("idle agent: %.2f voluntary switches/s, %.2f driver requests/s (the fallback read of the "
                "driver's events on each tick)\n",
                static_cast<double>(switches) / idle_length,
                static_cast<double>(idle_requests) / idle_length);
    const double cpu_percent = static_cast<double>(idle_after.cpu_nanoseconds - idle_before.cpu_nanoseconds) *
                               1e-9 / idle_length * 100;
    const std::string idle = "idle agent over " + std::to_string(idle_seconds) + " s";
    all_met &= report_bound(idle + ", wake-ups per second", wakeups, 5.0, "/s");
    all_met &= report_bound(idle + ", CPU", cpu_percent, 0.05, "%");
    all_met &= report_bound(idle + ", resident size", static_cast<double>(idle_after.rss_kilobytes) / 1024.0,
                            8.0, "MB");

    // A press to the launcher's exec: the agent again, now with a button that opens a URL.
    agent->stop(SIGTERM);
    agent.reset();
    if (!store_right_button_url("http://example.test/bench")) {
        std::fprintf(stderr, "cannot store the preferences\n");
        return 1;
    }
    ProbeSocket probe(probe_path);
    if (!probe.ok()) {
        std::fprintf(stderr, "cannot bind %s\n", probe_path.c_str());
        return 1;
    }
    agent = start_agent(root.path() / "agent-output-2");
    if (!agent || !wait_until_active(ignored)) {
        std::fprintf(stderr, "the agent did not become active again\n%s",
                     test::read_text_file(root.path() / "agent-output-2").c_str());
        return 1;
    }
    std::vector<double> whole;
    std::vector<double> agent_share;
    for (int press = 0; press < kPresses; ++press) {
        const double sent = monotonic_seconds();
        if (!control({"press", "RightButton"}))
            break;
        const double replied = monotonic_seconds();
        const auto started = probe.next();
        if (!started)
            break;
        whole.push_back(*started - sent);
        agent_share.push_back(*started - replied);
        // Lets the agent reap the opener before the next press, as between a person's presses.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("press to exec: %zu presses; whole path p50 %s p99 %s; agent's share p50 %s p99 %s\n",
                whole.size(), bench::milliseconds(percentile(whole, 0.5)).c_str(),
                bench::milliseconds(percentile(whole, 0.99)).c_str(),
                bench::milliseconds(percentile(agent_share, 0.5)).c_str(),
                bench::milliseconds(percentile(agent_share, 0.99)).c_str());
    if (whole.size() != static_cast<std::size_t>(kPresses)) {
        std::printf("GOAL press to exec: a press did not reach the opener MISSED\n%s",
                    test::read_text_file(root.path() / "agent-output-2").c_str());
        all_met = false;
    } else {
        all_met &= bench::report_goal("press to exec, the agent's share p99", "measured",
                                      bench::milliseconds(percentile(agent_share, 0.99)), "bound",
                                      bench::milliseconds(0.0005), percentile(agent_share, 0.99) / 0.0005,
                                      bench::Bound::AtMost, 1.0);
        all_met &= bench::report_goal(
            "press to exec, the whole path p50", "measured", bench::milliseconds(percentile(whole, 0.5)),
            "bound", bench::milliseconds(0.0015), percentile(whole, 0.5) / 0.0015, bench::Bound::AtMost, 1.0);
    }
    agent->stop(SIGTERM);
    return all_met ? 0 : 2;
}
