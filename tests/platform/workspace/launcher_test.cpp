// The launcher: what reaches xdg-open, what is refused before it, and that nothing is left behind once the
// run loop has reaped what exited.
#include "loop_fixture.h"
#include "platform/workspace/xdg_open_launcher.h"
#include "recording_opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::workspace {
namespace {

using test::RecordingOpener;

// Whether every child of ours is gone, reaped; nothing is reaped by asking.
bool no_children_left() {
    // waitid returns -1 with ECHILD only when no children exist, running or exited. WNOWAIT leaves
    // an exited child unreaped and WNOHANG keeps the call from blocking.
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

class LauncherTest : public ::testing::Test {
protected:
    // No child of ours is left, running or dead, once the loop has run: the launcher reaps its children
    // from the loop as they exit, and nothing else waits for them.
    void expect_no_children() {
        // The loop runs until the predicate holds, reaping children as it goes. The check after it
        // fails the test if any child is left.
        loop.run_until(no_children_left);
        EXPECT_TRUE(no_children_left());
    }

    runloop::test::Watchdog watchdog;
    corvane::test::TempDir dir;
    runloop::RealClock clock;
    runloop::RunLoop loop{clock};
    XdgOpenLauncher launcher{loop};
};

// Spaces, '@' and '+' reach the opener unchanged, as one argument.
TEST_F(LauncherTest, AUrlReachesXdgOpenAsItsOneArgument) {
    RecordingOpener opener;
    const struct {
        std::string url;
    } cases[] = {
        {"http://example.test/a?b=c d"}, {"mailto:someone@example.test"}, {"x-custom+v1.2:  spaced  "}};
    int calls = 0;
    for (const auto& item : cases) {
        ASSERT_EQ(launcher.open_url(item.url).code(), 0) << item.url;
        EXPECT_EQ(opener.next_call(), std::vector<std::string>{item.url});
        EXPECT_EQ(opener.calls(), ++calls) << item.url;
        // Each launch must be fully reaped before the next case starts.
        expect_no_children();
    }
}

// A scheme must start with a letter, contain no space and come before the ':'. Text starting with
// '-' is refused as well. The zero-byte case is built with an explicit length of 10 so the
// embedded zero byte is kept.
TEST_F(LauncherTest, WhatIsNotAUrlNeverReachesTheOpener) {
    RecordingOpener opener;
    const struct {
        std::string url;
        std::string context;
    } cases[] = {
        {"", "the URL is empty"},
        {"--version", "\"--version\" does not begin with a URL scheme"},
        {"-x:y", "\"-x:y\" does not begin with a URL scheme"},
        {"example.test/page", "\"example.test/page\" does not begin with a URL scheme"},
        {"1http://x", "\"1http://x\" does not begin with a URL scheme"},
        {":nothing", "\":nothing\" does not begin with a URL scheme"},
        {"ht tp://x", "\"ht tp://x\" does not begin with a URL scheme"},
        {std::string("http://a\0b", 10), "the URL holds a zero byte"},
    };
    for (const auto& item : cases) {
        const auto opened = launcher.open_url(item.url);
        EXPECT_EQ(opened.code(), base::kParamErr) << item.url;
        EXPECT_EQ(opened.error().context(), item.context);
    }
    EXPECT_EQ(opener.calls(), 0);
}

TEST_F(LauncherTest, AFileIsOpenedByItsAbsolutePath) {
    RecordingOpener opener;
    // The name starts with '-', yet it reaches the opener as an absolute path, so the argument
    // starts with '/'.
    const auto file = dir / "-report 1.txt";
    corvane::test::write_text_file(file, "x");
    ASSERT_EQ(launcher.open_file(file).code(), 0);
    EXPECT_EQ(opener.next_call(), std::vector<std::string>{file.string()});

    const struct {
        std::filesystem::path file;
        int32_t code;
    } refused[] = {{"-report 1.txt", base::kParamErr}, {dir / "missing.txt", base::kFnfErr}};
    for (const auto& item : refused)
        EXPECT_EQ(launcher.open_file(item.file).code(), item.code) << item.file;
    EXPECT_EQ(opener.calls(), 1);
    expect_no_children();
}

TEST_F(LauncherTest, WithoutAnOpenerTheLaunchFails) {
    corvane::test::TempDir bin;
    // Present but not executable, and present but not runnable: neither opens anything.
    corvane::test::write_text_file(bin / "xdg-open", "#!/bin/sh\n");
    corvane::test::TempDir broken;
    corvane::test::write_text_file(broken / "xdg-open", "#!/nonexistent/interpreter\n");
    // owner_all makes the script executable, so the failure comes from its missing interpreter and
    // is reported with the exec error text.
    std::filesystem::permissions(broken / "xdg-open", std::filesystem::perms::owner_all);
    const struct {
        std::string path;
        std::string context;
    } cases[] = {
        {dir.path().string(), "no xdg-open on PATH to open http://example.test/"},
        {bin.path().string(), "no xdg-open on PATH to open http://example.test/"},
        {"relative/bin", "no xdg-open on PATH to open http://example.test/"},
        {broken.path().string(),
         "cannot run " + (broken / "xdg-open").string() + ": No such file or directory"},
    };
    for (const auto& item : cases) {
        corvane::test::ScopedEnv path("PATH", item.path);
        const auto opened = launcher.open_url("http://example.test/");
        EXPECT_EQ(opened.code(), kLSApplicationNotFoundErr) << item.path;
        EXPECT_EQ(opened.error().context(), item.context);
        expect_no_children();
    }
}

TEST_F(LauncherTest, AnApplicationRunsWithItsArguments) {
    RecordingOpener program("tool");
    const auto bundle = dir / "Tool.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    corvane::test::write_text_file(bundle / "Contents" / "Info.plist",
                                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                   "<string>tool</string></dict></plist>\n");
    // The bundle's executable is a copy of the recording script, so both launches report to the
    // same FIFO and count file.
    std::filesystem::copy_file(program.folder() / "tool", bundle / "Contents" / "MacOS" / "tool");

    for (const auto& application : {program.folder() / "tool", bundle}) {
        ASSERT_EQ(launcher.launch_application(application, {"--open", "a b"}).code(), 0) << application;
        EXPECT_EQ(program.next_call(), (std::vector<std::string>{"--open", "a b"}));
    }
    const struct {
        std::filesystem::path application;
        int32_t code;
    } refused[] = {
        {"tool", base::kParamErr},
        {dir / "Missing.app", base::kFnfErr},
        {dir.path(), base::kFnfErr}, // a folder that is no bundle
    };
    for (const auto& item : refused)
        EXPECT_EQ(launcher.launch_application(item.application).code(), item.code) << item.application;
    EXPECT_EQ(program.calls(), 2);
    expect_no_children();
}

// The script's cat blocks on opening the FIFO for reading until a writer opens it. This keeps the
// child alive after launch_application returns.
TEST_F(LauncherTest, TheLaunchDoesNotWaitForTheProgramWhichIsReapedWhenItExits) {
    const auto fifo = dir / "hold";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto program = dir / "held";
    corvane::test::write_text_file(program, "#!/bin/sh\ncat \"$1\" > /dev/null\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    ASSERT_EQ(launcher.launch_application(program, {fifo.string()}).code(), 0);
    // Still running: held until the test lets go of the FIFO.
    EXPECT_EQ(loop.run_once(runloop::WaitMode::NoWait), 0);
    EXPECT_FALSE(no_children_left());
    // Opening the FIFO for writing blocks until cat has it open for reading. Closing it then gives
    // cat end-of-file, so the script exits and the loop can reap it.
    const int held = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    close(held);
    expect_no_children();
}

} // namespace
} // namespace corvane::workspace
