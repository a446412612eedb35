// corvane-inputd as a program: after opening its devices it becomes the user it is told to, for good,
// and keeps serving; refusals of its command line.
#include "program_runner.h"
#include "sim_driver.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace corvane::inputd {
namespace {

namespace fs = std::filesystem;

// The Uid line of /proc/PID/status: real, effective, saved and filesystem uid.
std::string uid_line(pid_t pid) {
    // Returns the first line starting with "Uid:", or an empty string when the file or that line
    // is not there, which then fails the comparison below.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Uid:"))
            return line;
    return {};
}

TEST(InputdProgramTest, BecomesItsOwnUserOnceItsDevicesAreOpenAndKeepsWorking) {
    // Dropping root needs root to start with, so other users skip rather than fail.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can show a drop of root";
    // The expected uid comes from the password database, not from a fixed number.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const corvane::test::PrivateRoot root;
    const fs::path script = root.path() / "events";
    const fs::path record = root.path() / "uinput.log";
    corvane::test::write_text_file(script,
                                   "add mouse\nmouse 1.0 EV_REL REL_X 5\nmouse 1.0 EV_SYN SYN_REPORT 0\n");
    corvane::test::SimDriver daemon(
        root.path() / "inputd.log",
        {"--input-script", script.string(), "--uinput-record", record.string(), "--drop-to", "nobody"},
        "corvane-inputd");
    ASSERT_TRUE(daemon.running()) << daemon.failure();
    // The script is read from the loop, after the drop.
    for (int tries = 0; tries < 500 && corvane::test::read_text_file(record).empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The record is polled up to 500 times at 10 ms, about five seconds, before this check.
    EXPECT_EQ(corvane::test::read_text_file(record), "EV_REL REL_X 5\nEV_SYN SYN_REPORT 0\n");
    const std::string uid = std::to_string(nobody->pw_uid);
    // All four ids must be the new user's; a saved uid of 0 would let the process take root back.
    EXPECT_EQ(uid_line(daemon.pid()), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_NE(daemon.log().find("corvane-inputd: running as nobody\n"), std::string::npos) << daemon.log();
    // A stop status of 0 shows the process was still serving after the drop.
    EXPECT_EQ(daemon.stop(), 0);
}

TEST(InputdProgramTest, AScriptThatCannotBeReadStopsItAtOnce) {
    const corvane::test::PrivateRoot root;
    const auto run = corvane::test::run_program(corvane::test::built_program("corvane-inputd"),
                                                {"--active-user-source=any", "--input-script",
                                                 (root.path() / "missing").string(), "--uinput-record",
                                                 (root.path() / "out").string()});
    EXPECT_EQ(run.exit_status, 1);
    // The message names the path and the system's text for the missing file.
    EXPECT_NE(run.err.find("corvane-inputd: cannot read " + (root.path() / "missing").string() +
                           ": No such file or directory\n"),
              std::string::npos)
        << run.err;
}

} // namespace
} // namespace corvane::inputd
