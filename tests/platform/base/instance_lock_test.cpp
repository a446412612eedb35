#include "platform/base/instance_lock.h"
#include "platform/base/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace corvane::base {
namespace {

// A child process that takes the lock "agent", reports over a pipe whether it got it, then waits until it
// is killed.
class Holder {
public:
    Holder() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            auto lock = InstanceLock::acquire("agent");
            const char got = lock && std::holds_alternative<InstanceLock>(*lock) ? 'y' : 'n';
            (void)!write(fds[1], &got, 1);
            pause();
            _exit(0);
        }
        close(fds[1]);
        char got = 0;
        holds_ = read(fds[0], &got, 1) == 1 && got == 'y';
        close(fds[0]);
    }
    ~Holder() { kill_now(); }

    [[nodiscard]] bool holds() const { return holds_; }
    [[nodiscard]] pid_t pid() const { return pid_; }
    void kill_now() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

RunningInstance running_of(const Result<InstanceLock::Outcome>& outcome) {
    EXPECT_TRUE(outcome.ok());
    if (!outcome.ok() || !std::holds_alternative<RunningInstance>(*outcome))
        return RunningInstance{-1};
    return std::get<RunningInstance>(*outcome);
}

TEST(InstanceLock, ASecondProcessLearnsTheHoldersPidUntilTheHolderIsKilled) {
    test::PrivateRoot root;
    Holder first;
    ASSERT_TRUE(first.holds());
    EXPECT_EQ(running_of(InstanceLock::acquire("agent")).pid, first.pid());
    EXPECT_EQ(test::read_text_file(*paths::user_runtime_dir() / "agent.lock"),
              std::to_string(first.pid()) + "\n");

    // Another name is another lock.
    auto other = InstanceLock::acquire("settings");
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(*other));

    // kill -9 leaves the file behind, but the kernel has dropped the lock.
    first.kill_now();
    auto mine = InstanceLock::acquire("agent");
    ASSERT_TRUE(mine.ok());
    ASSERT_TRUE(std::holds_alternative<InstanceLock>(*mine));
    // (Reading the file here would release the lock: a process loses its record locks on a file when it
    // closes any descriptor of it.)
    Holder second;
    EXPECT_FALSE(second.holds()) << "this process holds it now";
}

TEST(InstanceLock, RefusesBadNamesAndLockFilesThatAreNotPlainFiles) {
    test::PrivateRoot root;
    for (const char* name : {"", "../agent", ".hidden", "a/b"})
        EXPECT_EQ(InstanceLock::acquire(name).code(), kParamErr) << name;

    const auto folder = *paths::user_runtime_dir();
    std::filesystem::create_symlink(root.path() / "elsewhere", folder / "linked.lock");
    EXPECT_EQ(InstanceLock::acquire("linked").code(), kIoErr);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere"));
    std::filesystem::create_directory(folder / "folder.lock");
    EXPECT_LT(InstanceLock::acquire("folder").code(), 0);
}

TEST(InstanceLock, NamesTheRunningOne) {
    EXPECT_EQ(already_running_text(RunningInstance{42}), "already running for this user (pid 42)");
    EXPECT_EQ(already_running_text(RunningInstance{0}), "already running for this user (in another process)");
}

} // namespace
} // namespace corvane::base
