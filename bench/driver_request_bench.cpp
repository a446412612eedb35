// A driver request through DriverChannel to a running corvane-simdriverd, against a raw two-process
// SOCK_SEQPACKET ping-pong that sends and answers frames of the same sizes, in one run. The same requests
// are then timed again with 200 idle clients connected to the driver host: an idle client must cost the
// host's run loop nothing.
//
//   cmake --preset bench && cmake --build --preset bench --target driver_request_bench
//   build-bench/bench/driver_request_bench
#include "driverapi/driver_channel.h"
#include "driverapi/mouse_info.h"
#include "driverapi/requests.h"
#include "goal_report.h"
#include "platform/iokit/notification_port.h"
#include "platform/iokit/socket_backend.h"
#include "platform/iokit/wire_protocol.h"
#include "sim_driver.h"
#include "test_support.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace corvane;

// Both `connect_idle_clients` and the timed rounds open master ports through `services` until this
// many are held; the ports stay open but make no method calls.
constexpr int kIdleClients = 200;
// Each Google Benchmark registration is repeated this many times; the goals below are judged from
// the interleaved rounds instead.
constexpr int kRepetitions = 3;
// The goals' ratios come from interleaved rounds, each timing a batch of every side, so that the load of
// a shared machine, which drifts over seconds, weighs on both sides of each ratio alike; the figure
// reported is the median over the rounds.
constexpr int kRounds = 15;
// `time_batch` divides a batch's elapsed time by this: for example, a batch of 1000 calls taking
// 0.025 s reports 25 µs per call.
constexpr int kBatch = 1000;

// The sizes of one request frame and of its reply, as the wire carries them.
struct Exchange {
    // Byte length of the encoded `CallMethod` frame.
    std::size_t request = 0;
    // Byte length of the encoded `MethodReply` frame.
    std::size_t reply = 0;
};

// Passes every call through to the socket backend and, while `log` is set, notes the frame sizes of
// each method call, so the raw ping-pong can send the same.
std::vector<Exchange>* g_log = nullptr;

// Wraps the client that the socket backend opens. The inner call always runs first. Only while
// `g_log` is set, the frames are rebuilt from the call's input and result and encoded, just to
// learn their sizes. Outside the one recording call in `main`, timed calls pay only the null
// check.
class RecordingClient final : public iokit::UserClient {
public:
    explicit RecordingClient(std::unique_ptr<iokit::UserClient> inner) : inner_(std::move(inner)) {}

    iokit::MethodResult call_method(uint32_t selector, const iokit::MethodInput& input) override {
        // The real call comes first, so the recorded reply size follows the driver's actual
        // result.
        iokit::MethodResult result = inner_->call_method(selector, input);
        if (g_log != nullptr) {
            iokit::wire::CallMethod request;
            request.selector = selector;
            request.scalars.assign(input.scalars.begin(), input.scalars.end());
            request.structure.assign(input.structure.begin(), input.structure.end());
            request.scalar_output_count = input.scalar_output_count;
            request.structure_output_capacity = input.structure_output_capacity;
            iokit::wire::MethodReply reply;
            reply.code = result.code;
            reply.scalars = result.scalars;
            reply.structure = result.structure;
            // One entry per method call. A request that makes several calls records several
            // exchanges, and `PingPong::exchange` replays them in the same order.
            g_log->push_back({iokit::wire::encode(request).size(), iokit::wire::encode(reply).size()});
        }
        return result;
    }
    // Memory mapping and the service lookup are passed straight through; only `call_method` is
    // recorded.
    base::Result<iokit::MappedMemory> map_memory(uint32_t memory_type) override {
        return inner_->map_memory(memory_type);
    }
    iokit::IOReturn unmap_memory(uint32_t memory_type, iokit::MappedMemory& mapping) override {
        return inner_->unmap_memory(memory_type, mapping);
    }
    base::Result<iokit::Service> service() override { return inner_->service(); }

private:
    std::unique_ptr<iokit::UserClient> inner_;
};

// Wraps every user client it opens in a `RecordingClient`, so each connection the channel makes
// through it can be recorded.
class RecordingPort final : public iokit::MasterPort {
public:
    explicit RecordingPort(std::unique_ptr<iokit::MasterPort> inner) : inner_(std::move(inner)) {}
    base::Result<std::vector<iokit::Service>> matching_services(std::string_view class_name) override {
        return inner_->matching_services(class_name);
    }
    base::Result<std::unique_ptr<iokit::UserClient>> open_service(const iokit::Service& service,
                                                                  uint32_t type) override {
        auto opened = inner_->open_service(service, type);
        // An open failure is handed back unchanged, with no wrapper.
        if (!opened.ok())
            return opened.error();
        return std::unique_ptr<iokit::UserClient>(new RecordingClient(std::move(*opened)));
    }
    base::Result<std::unique_ptr<iokit::NotificationPort>> create_notification_port() override {
        return inner_->create_notification_port();
    }

private:
    std::unique_ptr<iokit::MasterPort> inner_;
};

// The services given to `DriverChannel`. Each master port it returns is a `RecordingPort` over the
// socket backend's port. The idle clients also come from here, but they never call a method, so
// they log nothing.
class RecordingServices final : public iokit::DriverServices {
public:
    base::Result<std::unique_ptr<iokit::MasterPort>> master_port() override {
        auto port = inner_->master_port();
        if (!port.ok())
            return port.error();
        return std::unique_ptr<iokit::MasterPort>(new RecordingPort(std::move(*port)));
    }

private:
    // Created with the object, so every port comes from the same socket backend.
    std::unique_ptr<iokit::DriverServices> inner_ = iokit::make_socket_driver_services();
};

// The raw reference: a child process that answers each frame with a frame of the size named in its first
// four bytes, over a blocking SOCK_SEQPACKET pair.
class PingPong {
public:
    // A failed `socketpair` ends the whole benchmark with status 1. After the fork, the child
    // keeps `pair[1]` and the parent keeps `pair[0]`.
    PingPong() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        pid_ = fork();
        // Child: it answers each frame by sending back as many of the buffer's bytes as the
        // frame's first four bytes say, in host byte order. For example, a 40-byte frame starting
        // with 24 gets a 24-byte answer.
        if (pid_ == 0) {
            close(pair[0]);
            std::vector<uint8_t> buffer(iokit::wire::kMaxFrameBytes);
            for (;;) {
                const ssize_t size = recv(pair[1], buffer.data(), buffer.size(), 0);
                // A return of 0 (the parent closed its end), -1, or a frame too short to hold a
                // size ends the child.
                if (size < 4)
                    _exit(0);
                uint32_t reply = 0;
                std::memcpy(&reply, buffer.data(), sizeof reply);
                if (send(pair[1], buffer.data(), reply, MSG_NOSIGNAL) != static_cast<ssize_t>(reply))
                    _exit(1);
            }
        }
        // The parent drops the child's end here. Without this, closing `fd_` in the destructor
        // would not reach the child as end of file.
        close(pair[1]);
        fd_ = pair[0];
    }
    // Closing `fd_` makes the child's `recv` return 0, so it exits. `waitpid` then reaps it,
    // blocking until it has.
    ~PingPong() {
        close(fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    // Replays the recorded exchanges. Each request is sent at its recorded length, with the wanted
    // reply length in its first four bytes. Each reply must come back at exactly its recorded
    // length. Any short send or mismatched reply returns false at once. A recorded request shorter
    // than four bytes would end the child's loop.
    bool exchange(const std::vector<Exchange>& exchanges) {
        for (const Exchange& exchange : exchanges) {
            const auto reply = static_cast<uint32_t>(exchange.reply);
            std::memcpy(buffer_.data(), &reply, sizeof reply);
            if (send(fd_, buffer_.data(), exchange.request, MSG_NOSIGNAL) !=
                static_cast<ssize_t>(exchange.request))
                return false;
            // SOCK_SEQPACKET keeps frame boundaries, so one `recv` takes one whole reply.
            if (recv(fd_, buffer_.data(), buffer_.size(), 0) != static_cast<ssize_t>(exchange.reply))
                return false;
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(iokit::wire::kMaxFrameBytes);
};

// Counts as answered when `GetDataSize` for 0 returns nonzero.
bool get_data_size(driverapi::DriverChannel& channel) {
    return driverapi::GetDataSize(channel, 0) != 0;
}

// Seconds per call of `call`, over a batch.
template <typename Call>
double time_batch(Call call) {
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < kBatch; ++index) {
        if (!call())
            return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBatch;
}

// Takes a copy, so sorting leaves the caller's vectors in step. Returns 0 when empty. For an even
// count it takes the upper middle value. With 15 rounds this is index 7, the eighth value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Three vectors in step, one entry per successful round. The median ratio is taken on its own, so
// it need not equal median(ours)/median(theirs). For example, ours {10,20,30} and theirs
// {10,10,40} give ratios {1,2,0.75}: the median ratio is 1, but the medians give 20/10 = 2.
struct Rounds {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    void add(double ours_seconds, double theirs_seconds) {
        ours.push_back(ours_seconds);
        theirs.push_back(theirs_seconds);
        ratios.push_back(ours_seconds / theirs_seconds);
    }
    bool report(const std::string& goal, const std::string& ours_label, const std::string& theirs_label,
                double limit) const {
        // A round with a failed batch is never added, so a short count means some call failed.
        if (ratios.size() != static_cast<std::size_t>(kRounds)) {
            std::printf("GOAL %s: a call failed MISSED\n", goal.c_str());
            return false;
        }
        // The goal is met when the median ratio is at most `limit`.
        return bench::report_goal(goal + " (median of " + std::to_string(kRounds) + " rounds)", ours_label,
                                  bench::microseconds(median(ours)), theirs_label,
                                  bench::microseconds(median(theirs)), median(ratios), bench::Bound::AtMost,
                                  limit);
    }
};

// Counts as answered when `GetMouseInfo` returns a positive value.
bool get_mouse_info(driverapi::DriverChannel& channel) {
    driverapi::mouse_version_info info{};
    return driverapi::GetMouseInfo(channel, info) > 0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A send to a closed peer then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    test::PrivateRoot root;
    test::SimDriver driver(root.path() / "simdriverd.log");
    if (!driver.running()) {
        std::fprintf(stderr, "corvane-simdriverd did not start: %s\n", driver.failure().c_str());
        return 1;
    }
    if (driver.simctl({"attach", "2004"}).exit_status != 0) {
        std::fprintf(stderr, "corvane-simctl attach failed\n%s", driver.log().c_str());
        return 1;
    }

    RecordingServices services;
    // The channel runs over the recording services, so the frames of its method calls can be
    // measured.
    driverapi::DriverChannel channel(services);
    if (channel.ConnectToDriver() != 1) {
        std::fprintf(stderr, "cannot connect to the driver\n%s", driver.log().c_str());
        return 1;
    }
    // `exchanges` starts empty and is filled by one recorded call of `call`.
    struct Request {
        std::string name;
        bool (*call)(driverapi::DriverChannel&);
        std::vector<Exchange> exchanges;
    };
    std::vector<Request> requests = {{"GetDataSize", get_data_size, {}},
                                     {"GetMouseInfo", get_mouse_info, {}}};
    for (Request& request : requests) {
        // `g_log` points at this request's vector only around one call. That way exactly its
        // frames are recorded, and every later timed call records nothing.
        g_log = &request.exchanges;
        const bool answered = request.call(channel);
        g_log = nullptr;
        // With no recorded exchange, the ping-pong would have nothing to replay, so this fails
        // too.
        if (!answered || request.exchanges.empty()) {
            std::fprintf(stderr, "%s failed\n%s", request.name.c_str(), driver.log().c_str());
            return 1;
        }
        std::printf("%s: %zu exchange(s), first %zu-byte request, %zu-byte reply\n", request.name.c_str(),
                    request.exchanges.size(), request.exchanges[0].request, request.exchanges[0].reply);
    }

    PingPong ping_pong;
    std::vector<std::unique_ptr<iokit::MasterPort>> idle_clients;
    // Idle clients are opened through the base interface. They still pass through `RecordingPort`,
    // but they stay idle.
    iokit::DriverServices& plain = services;
    // Fills the vector up to `kIdleClients` on the first repetition; later repetitions find it
    // full. The clients stay open until after the run.
    auto connect_idle_clients = [&](benchmark::State& state) {
        while (idle_clients.size() < kIdleClients) {
            auto port = plain.master_port();
            if (!port.ok()) {
                state.SkipWithError(("an idle client cannot connect: " + port.error().context()).c_str());
                return;
            }
            idle_clients.push_back(std::move(*port));
        }
    };

    // Interleaved: each request against its raw reference, then again with the idle clients connected.
    for (const Request& request : requests) {
        // The lambdas refer to entries of `requests` and to `channel` and `ping_pong`, all of
        // which live until `main` returns.
        benchmark::RegisterBenchmark(("driver/" + request.name).c_str(),
                                     [&](benchmark::State& state) {
                                         for (auto _ : state) {
                                             if (!request.call(channel))
                                                 state.SkipWithError("the request failed");
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
        benchmark::RegisterBenchmark(("raw_seqpacket/" + request.name).c_str(),
                                     [&](benchmark::State& state) {
                                         for (auto _ : state) {
                                             if (!ping_pong.exchange(request.exchanges))
                                                 state.SkipWithError("the ping-pong failed");
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
    }
    for (const Request& request : requests) {
        // Registered after every plain and raw benchmark. Only these open the idle clients.
        benchmark::RegisterBenchmark(("driver_200_idle_clients/" + request.name).c_str(),
                                     [&](benchmark::State& state) {
                                         connect_idle_clients(state);
                                         for (auto _ : state) {
                                             if (!request.call(channel))
                                                 state.SkipWithError("the request failed");
                                         }
                                     })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime()
            ->Repetitions(kRepetitions);
    }

    bench::TimesReporter times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();
    // Closes the idle clients, so each round below starts with none connected.
    idle_clients.clear();

    bool all_met = true;
    for (const Request& request : requests) {
        Rounds against_raw;
        Rounds with_idle;
        // Each round times four batches back to back: driver, raw, driver alone, then driver with
        // idle clients. Each pair compared therefore runs within moments of each other.
        for (int round = 0; round < kRounds; ++round) {
            const double ours = time_batch([&] { return request.call(channel); });
            const double raw = time_batch([&] { return ping_pong.exchange(request.exchanges); });
            if (ours > 0 && raw > 0)
                against_raw.add(ours, raw);
            const double alone = time_batch([&] { return request.call(channel); });
            // If a connection fails, the crowded batch runs with fewer than 200 idle clients.
            while (idle_clients.size() < kIdleClients) {
                auto port = plain.master_port();
                if (!port.ok())
                    break;
                idle_clients.push_back(std::move(*port));
            }
            const double crowded = time_batch([&] { return request.call(channel); });
            // Cleared so the next round's first driver batch and its alone batch run with no idle
            // clients.
            idle_clients.clear();
            if (alone > 0 && crowded > 0)
                with_idle.add(crowded, alone);
        }
        // Driver over raw: 1.15 allows the driver request to be at most 15% slower.
        all_met &= against_raw.report("driver request " + request.name + " vs raw SEQPACKET", "driver",
                                      "raw SEQPACKET", 1.15);
        all_met &= with_idle.report("driver request " + request.name + " with 200 idle clients vs none",
                                    "with idle clients", "without", 1.05);
    }
    // Status 2 marks a missed goal, apart from the status 1 of a failed setup.
    return all_met ? 0 : 2;
}
