// corvane-simdriverd and corvane-simctl as programs.
#include "platform/iokit/seqpacket.h"
#include "sim_driver.h"
#include "simdrivers/control_protocol.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace corvane::simdrivers {
namespace {

using test::built_program;
using test::run_program;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own private root and a daemon started in it. The SetUp assertion ends a test
// before its body when the daemon did not come up, and it reports the daemon's failure text.
class SimctlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(daemon.running()) << daemon.failure(); }

    // Declared before `daemon`, so it is built first and its path is ready for the daemon's log
    // file, and it is destroyed after the daemon.
    test::PrivateRoot root;
    test::SimDriver daemon{root.path() / "simdriverd.log"};
};

TEST_F(SimctlTest, HelpListsEveryCommandWithoutADaemon) {
    // Stopping the daemon first shows that --help is answered by corvane-simctl alone.
    daemon.stop();
    const auto run = daemon.simctl({"--help"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.out, StartsWith("usage: corvane-simctl [--root DIR] COMMAND [ARGUMENTS]\n"));
    EXPECT_THAT(run.out, HasSubstr("\n" + control::commands_text()));
    for (const std::string name :
         {"dump",       "fail",      "reply-length", "corrupt",     "clear",       "notify",     "message",
          "terminate",  "publish",   "attach",       "detach",      "version",     "stage",      "press",
          "choose",     "queue",     "battery",      "claim",       "adb-add",     "adb-remove", "kbd-attach",
          "kbd-detach", "kbd-press", "kbd-flock",    "kbd-battery", "kbd-message", "kbd-dump"}) {
        // Each command must begin a help line after two spaces of indent. The character after its
        // name (at + 1 newline + 2 spaces + name length, so 7 past the newline for "dump") must be
        // a space or a newline, so a name that matches only the front of a longer one fails.
        const std::size_t at = run.out.find("\n  " + name);
        ASSERT_NE(at, std::string::npos) << name;
        const char after = run.out[at + 3 + name.size()];
        EXPECT_TRUE(after == ' ' || after == '\n') << name;
    }
}

TEST_F(SimctlTest, UsageErrorsAndRefusalsHaveTheirExitStatus) {
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string err;
    };
    // Usage errors (no command, an unknown command or an unknown option) exit with 2 and point to
    // --help. A refused command exits with 1 and prints its own message, and no case writes to
    // standard output. "publish" is refused because the fixture's daemon has already published the
    // mouse driver.
    const Case cases[] = {
        {{}, 2, "corvane-simctl: no command given\nTry corvane-simctl --help.\n"},
        {{"bogus"}, 2, "corvane-simctl: unknown command \"bogus\"\nTry corvane-simctl --help.\n"},
        {{"--verbose", "dump"},
         2,
         "corvane-simctl: unknown option \"--verbose\"\nTry corvane-simctl --help.\n"},
        {{"reply-length", "3"},
         1,
         "corvane-simctl: reply-length takes 8 to 16777216 bytes\n"
         "usage: corvane-simctl reply-length BYTES\n"},
        {{"publish"}, 1, "corvane-simctl: the mouse driver is already published\n"},
    };
    for (const Case& test : cases) {
        const auto run = daemon.simctl(test.words);
        EXPECT_EQ(run.exit_status, test.status) << run.err;
        EXPECT_EQ(run.err, test.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(SimctlTest, RootOptionChoosesTheDaemon) {
    test::TempDir elsewhere;
    // An empty temporary folder as --root has no control socket under run/corvane, so the error
    // names the full socket path. Only its start is matched because a reason follows the last
    // colon.
    const auto run = daemon.simctl({"--root", elsewhere.path().string(), "dump"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.err, StartsWith("corvane-simctl: no corvane-simdriverd answers at " +
                                    elsewhere.path().string() + "/run/corvane/simdriverd-control.sock: "));
    // The same option naming the fixture's own root reaches the running daemon.
    EXPECT_EQ(daemon.simctl({"--root", root.root().string(), "clear"}).exit_status, 0);
}

TEST_F(SimctlTest, ControlSocketIsTheOwnersOnly) {
    // lstat checks the socket file itself rather than anything it might link to, and masking with
    // 0777 leaves just the permission bits to compare.
    struct stat info {};
    ASSERT_EQ(lstat((root.root() / "run/corvane/simdriverd-control.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(test::SimDriver::registry_socket().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u) << "the drivers serve every user";
}

TEST_F(SimctlTest, OtherControlVersionIsToldBothVersions) {
    // Talks to the control socket directly, without corvane-simctl, so it can send a request
    // marked version 2.
    auto socket = iokit::connect_seqpacket(control::control_socket_path(), std::chrono::seconds(10));
    ASSERT_TRUE(socket.ok());
    control::Request request;
    request.version = 2;
    request.words = {"dump"};
    ASSERT_TRUE(iokit::send_frame(socket->get(), control::encode(request), -1, iokit::Wait::Block).ok());
    // The reply is bounded by the protocol's largest frame and must decode as a failure that names
    // both versions.
    auto frame = iokit::receive_frame(socket->get(), control::kMaxFrameBytes, iokit::Wait::Block);
    ASSERT_TRUE(frame.ok());
    auto reply = control::decode_reply((*frame)->bytes);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, control::kFailed);
    EXPECT_EQ(reply->text,
              "corvane-simdriverd speaks control protocol version 1; the request came in version 2\n");
}

TEST_F(SimctlTest, DaemonRefusesASecondInstanceAndCleansUpOnSigterm) {
    // A second daemon started while the fixture's daemon runs must exit with 1 and say why.
    const auto second = run_program(built_program("corvane-simdriverd"), {"--active-user-source=any"});
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_THAT(second.err, HasSubstr("corvane-simdriverd: cannot serve "));
    EXPECT_THAT(second.err, HasSubstr("is already served"));
    EXPECT_EQ(daemon.simctl({"dump"}).exit_status, 0) << "the first one serves on";

    // A clean stop exits with 0 and removes both the registry socket file and the control socket
    // file.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(test::SimDriver::registry_socket()));
    EXPECT_FALSE(std::filesystem::exists(root.root() / "run/corvane/simdriverd-control.sock"));
    EXPECT_THAT(daemon.log(), HasSubstr("corvane-simdriverd: serving " +
                                        test::SimDriver::registry_socket().string() + "\n"));

    // A stale socket file left behind is replaced.
    test::SimDriver restarted(root.path() / "again.log");
    EXPECT_TRUE(restarted.running()) << restarted.failure();
}

TEST(Simdriverd, ARuntimeFolderOthersCouldWriteIsRefused) {
    // Builds its own root instead of using the fixture, because each daemon here must be refused
    // before it serves. Changing the folder's owner with chown needs root privileges.
    test::PrivateRoot root;
    const auto folder = root.root() / "run/corvane";
    std::filesystem::create_directories(folder);
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* why;
    };
    // Group- or other-writable modes (0777, 0775) and an owner other than root or the running user
    // (uid 65534) are each refused, and no socket appears in the folder.
    const Case cases[] = {
        {0777, 0, "run/corvane is writable by others"},
        {0775, 0, "run/corvane is writable by others"},
        {0755, 65534, "run/corvane belongs to uid 65534, not to root or this user"},
    };
    for (const Case& test : cases) {
        ASSERT_EQ(chmod(folder.c_str(), test.mode), 0);
        ASSERT_EQ(chown(folder.c_str(), test.owner, 0), 0);
        const auto run = run_program(built_program("corvane-simdriverd"), {"--active-user-source=any"});
        EXPECT_EQ(run.exit_status, 1) << test.why;
        EXPECT_THAT(run.err, HasSubstr(test.why));
        EXPECT_FALSE(std::filesystem::exists(folder / "iokit.sock"));
    }
    // Restoring 0755 and root ownership lets a daemon start, and it logs the warning that any user
    // may claim the mouse driver.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    test::SimDriver daemon(root.path() / "simdriverd.log");
    ASSERT_TRUE(daemon.running()) << daemon.failure();
    EXPECT_THAT(daemon.log(), HasSubstr("corvane-simdriverd: warning: any user may claim the mouse driver "
                                        "(--active-user-source=any is for tests only)\n"));
}

// Help exits with 0. An unknown active-user source, state-file without its FILE, and an unknown
// option are usage errors that exit with 2, the last with the same message form as corvane-simctl.
TEST(Simdriverd, CommandLine) {
    const auto help = run_program(built_program("corvane-simdriverd"), {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, StartsWith("usage: corvane-simdriverd [--root DIR] [--allow-fallback-user]"));
    EXPECT_THAT(help.out, HasSubstr("[--active-user-source=logind|state-file FILE|any]"));
    const auto unknown = run_program(built_program("corvane-simdriverd"), {"--active-user-source=seat"});
    EXPECT_EQ(unknown.exit_status, 2);
    const auto no_file =
        run_program(built_program("corvane-simdriverd"), {"--active-user-source=state-file"});
    EXPECT_EQ(no_file.exit_status, 2);
    const auto wrong = run_program(built_program("corvane-simdriverd"), {"--port", "5"});
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_EQ(wrong.err, "corvane-simdriverd: unknown option \"--port\"\nTry corvane-simdriverd --help.\n");
}

} // namespace
} // namespace corvane::simdrivers
