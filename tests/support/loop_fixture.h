// What the run-loop tests share: a watchdog that ends a hung test with a verdict, a fixture on a manual
// clock that ends by checking the loop holds no sources, and a pipe.
#pragma once

#include "platform/runloop/run_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace corvane::runloop::test {

// Fails the whole run when a test is still going after `limit`, instead of hanging it. The thread blocks
// every signal, so signals a test sends to its own process reach the loop's thread, not this one.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "?";
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        thread_ = std::thread([this, limit, name] {
            std::unique_lock lock(mutex_);
            if (!finished_changed_.wait_for(lock, limit, [this] { return finished_; })) {
                std::fprintf(stderr, "watchdog: %s still running after %lld s; the loop hangs\n",
                             name.c_str(), static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
    std::thread thread_;
};

class LoopTest : public ::testing::Test {
protected:
    // Handles are locals of the test body, gone by now: whatever the loop still holds leaked.
    void TearDown() override { EXPECT_EQ(loop.source_count(), 0u); }

    Watchdog watchdog;
    ManualClock clock;
    RunLoop loop{clock};
};

// A non-blocking pipe, closed on destruction.
class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int read_fd() const { return read_fd_; }
    [[nodiscard]] int write_fd() const { return write_fd_; }

    void write_text(const std::string& text) const {
        EXPECT_EQ(write(write_fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What is there to read now (empty when nothing is).
    [[nodiscard]] std::string read_available() const {
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = read(read_fd_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }
    void close_read() {
        if (read_fd_ >= 0)
            close(read_fd_);
        read_fd_ = -1;
    }
    void close_write() {
        if (write_fd_ >= 0)
            close(write_fd_);
        write_fd_ = -1;
    }

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

} // namespace corvane::runloop::test
