// The launcher's start of a program (the agent's share of a button press that launches something): from
// the call to the program's exec, with the child reaped from the run loop, against posix_spawn called
// directly and against a double fork that waits for the exec through a pipe (how launches were made
// before), in one run. Every figure is the call's time, which ends once the exec succeeded.
//
//   cmake --preset bench && cmake --build --preset bench --target launch_bench
//   build-bench/bench/launch_bench
#include "goal_report.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/workspace/internal/spawn.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace corvane;
using Seconds = std::chrono::duration<double>;

constexpr const char* kProgram = "/bin/true";
constexpr int kLaunches = 400;

// Each benchmark's launch times, for the percentiles.
std::map<std::string, std::vector<double>> g_samples;

// The child is reaped after the timed call, as the launcher's is.
pid_t g_direct_child = -1;

void spawn_directly() {
    char* argv[] = {const_cast<char*>("true"), nullptr};
    if (posix_spawn(&g_direct_child, kProgram, nullptr, nullptr, argv, environ) != 0)
        g_direct_child = -1;
}

// The launcher's own start (session, signals, /dev/null, no inherited fds) without the reaper.
void spawn_with_settings() {
    auto pid = workspace::internal::spawn_child(kProgram, {});
    g_direct_child = pid.ok() ? *pid : -1;
}

void reap_direct_child() {
    if (g_direct_child > 0)
        waitpid(g_direct_child, nullptr, 0);
    g_direct_child = -1;
}

// The double fork: the middle child forks the program and exits, the caller reads the pipe until the
// program's exec closes it, then waits for the middle child (part of the call, as it was).
void double_fork() {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    const pid_t middle = fork();
    if (middle == 0) {
        close(report[0]);
        if (fork() == 0) {
            setsid();
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal_number = 1; signal_number < NSIG; ++signal_number)
                signal(signal_number, SIG_DFL);
            execve(kProgram, argv, environ);
            _exit(127);
        }
        _exit(0);
    }
    close(report[1]);
    char byte;
    while (read(report[0], &byte, 1) > 0) {
    }
    close(report[0]);
    waitpid(middle, nullptr, 0);
}

template <typename Launch>
void time_launches(benchmark::State& state, const std::string& name, Launch launch,
                   const std::function<void()>& settle = {}) {
    std::vector<double>& samples = g_samples[name];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        launch();
        const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        if (settle)
            settle();
    }
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))];
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    workspace::internal::ChildReaper children(&loop);

    const std::string ours = "launcher_spawn";
    const std::string direct = "posix_spawn_directly";
    const std::string before = "double_fork";
    const std::string settings = "spawn_with_launch_settings";
    benchmark::RegisterBenchmark(ours.c_str(),
                                 [&](benchmark::State& state) {
                                     time_launches(
                                         state, ours,
                                         [&] {
                                             if (!children.spawn(kProgram, {}).ok())
                                                 state.SkipWithError("the launch failed");
                                         },
                                         // The exit is reaped by the loop, outside the timed call.
                                         [&] { loop.run_until([&] { return children.count() == 0; }); });
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(kLaunches);
    benchmark::RegisterBenchmark(
        direct.c_str(),
        [&](benchmark::State& state) { time_launches(state, direct, spawn_directly, reap_direct_child); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(kLaunches);
    benchmark::RegisterBenchmark(settings.c_str(),
                                 [&](benchmark::State& state) {
                                     time_launches(state, settings, spawn_with_settings, reap_direct_child);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(kLaunches);
    benchmark::RegisterBenchmark(before.c_str(),
                                 [&](benchmark::State& state) { time_launches(state, before, double_fork); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(kLaunches);

    bench::TimesReporter times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    if (g_samples[ours].empty() || g_samples[direct].empty() || g_samples[before].empty()) {
        std::printf("GOAL launch: no figures MISSED\n");
        return 1;
    }
    const double ours_p50 = percentile(g_samples[ours], 0.5);
    const double ours_p99 = percentile(g_samples[ours], 0.99);
    const double direct_p50 = percentile(g_samples[direct], 0.5);
    const double before_p50 = percentile(g_samples[before], 0.5);
    bool met = true;
    // The agent's own share of a press: the launch call, at most 0.5 ms at the 99th percentile.
    met &= bench::report_goal("launch p99 (agent's share, goal 0.5 ms)", ours + " p99",
                              bench::milliseconds(ours_p99), "limit", bench::milliseconds(0.0005),
                              ours_p99 / 0.0005, bench::Bound::AtMost, 1.0);
    met &= bench::report_goal("launch p50 vs posix_spawn called directly", ours + " p50",
                              bench::milliseconds(ours_p50), direct + " p50", bench::milliseconds(direct_p50),
                              ours_p50 / direct_p50, bench::Bound::AtMost, 1.15);
    bench::report_goal("launch p50 vs the double fork it replaced", ours + " p50",
                       bench::milliseconds(ours_p50), before + " p50", bench::milliseconds(before_p50),
                       ours_p50 / before_p50, bench::Bound::AtMost, 1.0);
    return met ? 0 : 2;
}
