// The updater's downloader against the curl program: both fetch the same 200 MB file from the same
// loopback FTP server in one run, and each download must arrive with the served file's SHA-256 digest
// (outside the timed part); the run ends with the ratio of their throughputs (above 1: ours is faster).
//
//   cmake --preset bench && cmake --build --preset bench --target ftp_download_bench
//   build-bench/bench/ftp_download_bench
#include "cvg/diagnostics.h"
#include "cvg/sha256.h"
#include "ftp_server.h"
#include "goal_report.h"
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

// Declared so that posix_spawnp can hand the benchmark's own environment on to curl.
extern char** environ;

namespace {

using namespace corvane;

// Counted in decimal bytes, so the MB/s figures further down divide by exactly 200.0.
constexpr int64_t kFileBytes = 200 * 1000 * 1000;
constexpr const char* kFileName = "update-200MB.dmg";
// Each benchmark makes exactly three timed downloads; the reporter keeps their accumulated real
// time divided by three.
constexpr int kIterations = 3;

// A fresh directory from mkdtemp that is removed with everything in it when the object is
// destroyed; if it cannot be made, the process exits with status 1.
struct Folder {
    std::filesystem::path path;
    explicit Folder(const char* prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp rewrites the XXXXXX in place, so pattern holds the created path once it
        // succeeds.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path = pattern;
    }
    ~Folder() {
        // The error_code overload keeps a failed cleanup from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

void write_served_file(const std::filesystem::path& file) {
    // The fixed seed makes the served bytes, and so their digest, the same from run to run.
    std::mt19937_64 generator(200);
    std::vector<uint64_t> block(1 << 17); // 1 MiB of noise, repeated: FTP does not compress
    for (uint64_t& word : block)
        word = generator();
    std::ofstream out(file, std::ios::binary);
    int64_t left = kFileBytes;
    while (left > 0) {
        // For example, 200,000,000 bytes in 1,048,576-byte chunks gives 190 whole chunks and then
        // a last one of 770,560 bytes.
        auto chunk = std::min<int64_t>(left, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
        out.write(reinterpret_cast<const char*>(block.data()), chunk);
        left -= chunk;
    }
}

bool received_whole_file(const std::filesystem::path& file, const std::string& served_digest) {
    std::error_code error;
    // The size is checked first, so a short or overlong file is refused without hashing all of it.
    if (std::filesystem::file_size(file, error) != static_cast<uintmax_t>(kFileBytes) || error)
        return false;
    auto digest = cvg::sha256_hex_of_file(file);
    return digest.ok() && *digest == served_digest;
}

// One download with a fresh downloader (so its listing of the folder is part of the cost).
void download_with_updater(const std::string& server_id, const std::filesystem::path& target,
                           benchmark::State& state) {
    runloop::RealClock clock;
    runloop::RunLoop loop(clock);
    cvg::StderrConsoleLog console;
    cvg::Diagnostics diagnostics(console, nullptr, "ftp_download_bench", "");
    // The downloader is made inside the timed part, together with its own loop and diagnostics.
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
    // The download only moves forward while the loop runs; run_until returns once the completion
    // has set done, so status then holds the final code.
    loop.run_until([&] { return done; });
    // Marking the iteration as an error makes TimesReporter drop this benchmark, so main reports
    // that there are no figures.
    if (status != updater::kDownloadSucceeded)
        state.SkipWithError(("the downloader failed with " + std::to_string(status)).c_str());
}

void download_with_curl(const std::string& url, const std::filesystem::path& target,
                        benchmark::State& state) {
    std::string output = target.string();
    // Progress output is silenced, but curl's error messages still reach stderr.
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
    // waitpid is retried when a signal interrupts it, so status holds curl's real outcome.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A curl that was killed by a signal counts as failed, just like a nonzero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("the curl program failed");
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both folders live in main, so they are removed on the early returns as well.
    Folder served("corvane-bench-served");
    Folder local("corvane-bench-local");
    write_served_file(served.path / kFileName);
    // The digest of the served file is worked out once, outside every benchmark, and then compared
    // after each download.
    auto served_digest = cvg::sha256_hex_of_file(served.path / kFileName);
    if (!served_digest.ok()) {
        std::fprintf(stderr, "cannot digest the served file\n");
        return 1;
    }
    test::FtpServerOptions options;
    options.root = served.path;
    test::FtpServer server(options);
    const std::string server_id = server.server_id();
    const std::string url = "ftp://" + server_id + "/" + kFileName;

    // Only the download is timed: clearing the target folder and checking the digest happen while
    // timing is paused. The folder is recreated empty each time, so neither tool finds an earlier
    // copy.
    auto run = [&](benchmark::State& state, auto download) {
        for (auto _ : state) {
            state.PauseTiming();
            std::filesystem::path target = local.path / "target";
            std::filesystem::remove_all(target);
            std::filesystem::create_directories(target);
            state.ResumeTiming();
            download(target, state);
            state.PauseTiming();
            if (!received_whole_file(target / kFileName, *served_digest))
                state.SkipWithError("the file did not arrive whole, with the served file's digest");
            state.ResumeTiming();
        }
        // With three iterations this is 600,000,000 bytes, which gives the library's own
        // bytes-per-second column.
        state.SetBytesProcessed(state.iterations() * kFileBytes);
    };
    const std::string ours = "downloader/200MB";
    const std::string theirs = "curl_program/200MB";
    // The downloader is given the folder and names the file itself, while curl is given the full
    // file path; both end at target/kFileName, the path that is checked.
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

    bench::TimesReporter times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    // These are looked up by the names registered above, so renaming one side means changing it in
    // both places.
    const auto ours_seconds = times.seconds(ours);
    const auto theirs_seconds = times.seconds(theirs);
    if (!ours_seconds || !theirs_seconds) {
        std::printf(
            "GOAL ftp download vs curl: no figures (a benchmark failed or was filtered out) MISSED\n");
        return 1;
    }
    const double mb = static_cast<double>(kFileBytes) / 1e6;
    char ours_text[32];
    char theirs_text[32];
    // For example, 2.0 s per download gives 200 / 2.0, printed as "100.0 MB/s".
    std::snprintf(ours_text, sizeof ours_text, "%.1f MB/s", mb / *ours_seconds);
    std::snprintf(theirs_text, sizeof theirs_text, "%.1f MB/s", mb / *theirs_seconds);
    // Throughput ratio: above 1, ours is faster.
    const bool met = bench::report_goal("ftp download vs curl (throughput, digest checked)", "downloader",
                                        ours_text, "curl program", theirs_text,
                                        *theirs_seconds / *ours_seconds, bench::Bound::AtLeast, 0.95);
    // The exit status is 0 when the goal is met and 2 when it is missed; status 1 was already used
    // for missing figures or a failed setup.
    return met ? 0 : 2;
}
