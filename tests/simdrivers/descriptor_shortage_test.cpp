// The daemon as a real process with too few descriptors to accept its clients: its listeners pause
// instead of spinning, say so a few times, and serve again once descriptors are free.

#include "platform/base/seqpacket_socket.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::simdrivers {
namespace {

namespace fs = std::filesystem;
namespace seqpacket = base::seqpacket;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto found = text.find(part); found != std::string::npos; found = text.find(part, found + 1))
        ++count;
    return count;
}

// Polls `condition` for about ten seconds; for what another process does in its own time.
bool within_ten_seconds(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(DescriptorShortage, TheDaemonPausesItsListenersAndServesAgainWhenDescriptorsAreFree) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers check pointers through a pipe, which fails at the descriptor limit";
#endif
    test::PrivateRoot root;
    const fs::path log_file = root.path() / "daemon.log";
    test::SimDriver daemon(log_file);
    ASSERT_TRUE(daemon.running()) << daemon.failure();

    // Room for two more descriptors than the daemon holds now (what `prlimit --nofile` does).
    const rlim_t room = test::open_descriptors(daemon.pid()) + 2;
    const rlimit limit{room, room};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<base::UniqueFd> held;
    for (int made = 0; made < 8; ++made) {
        auto connected = seqpacket::connect_to(test::SimDriver::registry_socket(), seqpacket::Blocking::No);
        ASSERT_TRUE(connected.ok()) << std::strerror(connected.error);
        held.push_back(std::move(connected.fd));
    }
    ASSERT_TRUE(within_ten_seconds([&] { return daemon.log().find("accept failed") != std::string::npos; }))
        << daemon.log();

    // A second with the clients waiting: the daemon sleeps through its pauses and logs each once.
    const long ticks_before = test::cpu_ticks(daemon.pid());
    const std::size_t lines_before = count_of(daemon.log(), "accept failed");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long ticks = test::cpu_ticks(daemon.pid()) - ticks_before;
    const std::size_t lines = count_of(daemon.log(), "accept failed") - lines_before;
    EXPECT_LT(ticks * 100, 5 * sysconf(_SC_CLK_TCK)) << "under 5 % of one core";
    EXPECT_LE(lines, 10u) << daemon.log();

    // Descriptors free again: the control socket and the registry answer.
    held.clear();
    EXPECT_FALSE(daemon.dump().empty()) << daemon.log();
    EXPECT_TRUE(seqpacket::answers_at(test::SimDriver::registry_socket()));
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace corvane::simdrivers
