// The updater's downloader against the curl program: both fetch the same 200 MB file from the same
// loopback FTP server in one run; the run ends with the ratio of their throughputs (above 1: ours is
// faster).
//
//   cmake --preset bench && cmake --build --preset bench --target ftp_download_bench
//   build-bench/bench/ftp_download_bench
#include "cvg/diagnostics.h"
#include "ftp_server.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "updater/downloader.h"

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace corvane;

constexpr int64_t kFileBytes = 200 * 1000 * 1000;
constexpr const char* kFileName = "update-200MB.dmg";
constexpr int kIterations = 3;

struct Folder {
    std::filesystem::path path;
    explicit Folder(const char* prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void write_served_file(const std::filesystem::path& file) {
    std::mt19937_64 generator(200);
    std::vector<uint64_t> block(1 << 17); // 1 MiB of noise, repeated: FTP does not compress
    for (uint64_t& word : block)
        word = generator();
    std::ofstream out(file, std::ios::binary);
    int64_t left = kFileBytes;
    while (left > 0) {
        auto chunk = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), chunk);
        left -= chunk;
    }
}

bool received_whole_file(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::file_size(file, error) == static_cast<uintmax_t>(kFileBytes) && !error;
}

// One download with a fresh downloader (so its listing of the folder is part of the cost).
void download_with_updater(const std::string& server_id, const std::filesystem::path& target,
                           benchmark::State& state) {
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    cvg::StderrConsoleLog console;
    cvg::Diagnostics diagnostics(console, nullptr, "ftp_download_bench", "");
    auto downloader = updater::Downloader::create(loop, diagnostics, server_id);
    if (!downloader.ok()) {
        state.SkipWithError("cannot make the downloader");
        return;
    }
    int32_t status = 0;
    bool done = false;
    (*downloader)->download_file(kFileName, target, updater::DownloadCompletion([&](int32_t code, auto) {
                                     status = code;
                                     done = true;
                                 }));
    loop.run_until([&] { return done; });
    if (status != updater::kDownloadSucceeded)
        state.SkipWithError(("the downloader failed with " + std::to_string(status)).c_str());
}

void download_with_curl(const std::string& url, const std::filesystem::path& target,
                        benchmark::State& state) {
    std::string output = target.string();
    std::vector<std::string> arguments{"curl", "--silent", "--show-error", "--output", output, url};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start the curl program (Debian package curl)");
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("the curl program failed");
}

// Keeps each benchmark's real time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0)
                seconds_[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    [[nodiscard]] const std::map<std::string, double>& seconds() const { return seconds_; }

private:
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Folder served("corvane-bench-served");
    Folder local("corvane-bench-local");
    write_served_file(served.path / kFileName);
    test::FtpServerOptions options;
    options.root = served.path;
    test::FtpServer server(options);
    const std::string server_id = server.server_id();
    const std::string url = "ftp://" + server_id + "/" + kFileName;

    auto run = [&](benchmark::State& state, auto download) {
        for (auto _ : state) {
            state.PauseTiming();
            std::filesystem::path target = local.path / "target";
            std::filesystem::remove_all(target);
            std::filesystem::create_directories(target);
            state.ResumeTiming();
            download(target, state);
            state.PauseTiming();
            if (!received_whole_file(target / kFileName))
                state.SkipWithError("the file did not arrive whole");
            state.ResumeTiming();
        }
        state.SetBytesProcessed(state.iterations() * kFileBytes);
    };
    const std::string ours = "downloader/200MB";
    const std::string theirs = "curl_program/200MB";
    benchmark::RegisterBenchmark(ours.c_str(),
                                 [&](benchmark::State& state) {
                                     run(state,
                                         [&](const std::filesystem::path& target, benchmark::State& s) {
                                             download_with_updater(server_id, target, s);
                                         });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kIterations);
    benchmark::RegisterBenchmark(theirs.c_str(),
                                 [&](benchmark::State& state) {
                                     run(state,
                                         [&](const std::filesystem::path& target, benchmark::State& s) {
                                             download_with_curl(url, target / kFileName, s);
                                         });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kIterations);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto found_ours = reporter.seconds().find(ours);
    auto found_theirs = reporter.seconds().find(theirs);
    if (found_ours == reporter.seconds().end() || found_theirs == reporter.seconds().end()) {
        std::fprintf(stderr, "no ratio: a benchmark failed or was filtered out\n");
        return 1;
    }
    double mb = static_cast<double>(kFileBytes) / 1e6;
    std::printf("\ndownloader %.1f MB/s, curl program %.1f MB/s, throughput ratio (downloader / curl) %.2f\n",
                mb / found_ours->second, mb / found_theirs->second,
                found_theirs->second / found_ours->second);
    return 0;
}
