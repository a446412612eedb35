// Login items with the real programs: the agent's clean-up on its timer, AddLoginItem as a pane starts
// it, and corvane-login-items starting the lists' programs at login.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"
#include "platform/cf/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <sstream>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using base::fourcc;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Preferences domain that holds both login-item lists under the key "LoginItems"; write_list, list
// and list_file all name it.
constexpr char kDomain[] = "com.corvane.loginitems";

// Identifies one version of a file. A replaced file gets a new inode and a rewritten one a new
// modification time, so equal stamps show the file was left alone.
struct Stamp {
    ino_t inode = 0;
    int64_t nanoseconds = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A failed stat records a test failure but still returns a stamp from the zeroed struct. The time
// is folded into nanoseconds: an mtime of 5 s and 7 ns gives 5000000007.
Stamp stamp(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
    return {info.st_ino, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

// The computer-wide list is the AnyUser/CurrentHost pair and the user's list is
// CurrentUser/AnyHost; user_of and host_of must agree so that reads, writes and file lookups all
// name the same list.
cf::UserScope user_of(bool global) {
    return global ? cf::UserScope::AnyUser : cf::UserScope::CurrentUser;
}
cf::HostScope host_of(bool global) {
    return global ? cf::HostScope::CurrentHost : cf::HostScope::AnyHost;
}

class LoginItemsProcessTest : public AgentProcessFixture {
protected:
    // Replaces the whole list for that scope with one dictionary per path, each with Hide false.
    // It synchronizes so the file is on disk before the agent or launcher reads it; a failed
    // ASSERT here only returns from this helper.
    void write_list(bool global, const std::vector<std::string>& paths) {
        cf::Preferences writer(cf::PreferenceLocations::for_current_user());
        cf::Value array = cf::Value::array();
        for (const auto& path : paths) {
            cf::Value item = cf::Value::dictionary();
            item.as_dictionary()->set("Path", cf::Value::string(path));
            item.as_dictionary()->set("Hide", cf::Value::boolean(false));
            array.as_array()->push_back(item);
        }
        writer.set_value("LoginItems", array, kDomain, user_of(global), host_of(global));
        ASSERT_TRUE(writer.synchronize(kDomain, user_of(global), host_of(global)));
    }
    // Gives an empty vector when the key is missing or is not an array; otherwise gives the Path
    // of each entry in stored order.
    std::vector<std::string> list(bool global) const {
        cf::Preferences reader(cf::PreferenceLocations::for_current_user());
        std::vector<std::string> paths;
        const cf::Value array = reader.copy_value("LoginItems", kDomain, user_of(global), host_of(global));
        if (array.as_array() == nullptr)
            return paths;
        for (const cf::Value& item : *array.as_array())
            paths.push_back(*item.as_dictionary()->get("Path").as_string());
        return paths;
    }
    // The file behind that scope's list, used for stamps and for changing its owner.
    fs::path list_file(bool global) const {
        cf::Preferences reader(cf::PreferenceLocations::for_current_user());
        return reader.file_for(kDomain, user_of(global), host_of(global));
    }
    // The agent bundle's path in the install folder: the entry the agent removes from the user's
    // list and that AddLoginItem adds.
    std::string agent_item() const { return (install.folder() / "TrackDeck Background.app").string(); }
    // The agent on its test clock, once it serves.
    void start_serving_agent() {
        start_agent();
        // Any answer to "gbac" counts as serving; on a timeout the agent's output explains why.
        ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")).has_value(); }))
            << agent->output();
    }
};

TEST_F(LoginItemsProcessTest, AUserListWithoutAComputerWideItemIsNeverRewritten) {
    write_list(false, {agent_item(), "/opt/Mine.app"});
    const Stamp before = stamp(list_file(false));
    start_driver();
    start_serving_agent();
    // The clock answers with the total time advanced so far. A second advance of 200 after 10600
    // therefore answers "ok 10800".
    EXPECT_EQ(clock().advance(20000), "ok 20000");
    // Same inode and mtime: without a computer-wide agent item, the user's list is not even
    // written back unchanged.
    EXPECT_EQ(stamp(list_file(false)), before);
    EXPECT_THAT(list(false), ElementsAre(agent_item(), "/opt/Mine.app"));
}

TEST_F(LoginItemsProcessTest, AfterTheTimersPassOnlyTheComputerWideItemRemainsOncePerRun) {
    // Only root can make a list that root owns.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a computer-wide list that root owns";
    write_list(true, {"/opt/Shared.app", agent_item()});
    write_list(false, {"/opt/Mine.app", agent_item(), "/opt/Last.app"});
    // Taken before the agent starts, to prove later that the computer-wide list was never
    // rewritten.
    const Stamp global = stamp(list_file(true));
    start_driver();
    start_serving_agent();
    // The clean-up comes with the timer's 50th tick.
    EXPECT_EQ(clock().advance(10600), "ok 10600");
    // By 10600 the clean-up has not yet run.
    EXPECT_THAT(list(false), ElementsAre("/opt/Mine.app", agent_item(), "/opt/Last.app"));
    EXPECT_EQ(clock().advance(200), "ok 10800");
    // By 10800 only the agent's entry has gone; the other entries keep their order.
    EXPECT_THAT(list(false), ElementsAre("/opt/Mine.app", "/opt/Last.app"));
    EXPECT_THAT(list(true), ElementsAre("/opt/Shared.app", agent_item()));
    // The computer-wide list keeps the agent item and its file keeps its stamp.
    EXPECT_EQ(stamp(list_file(true)), global);

    // Once per run: a user item added later stays until the next run.
    write_list(false, {agent_item()});
    // No second clean-up in this run, even after a further 20000.
    EXPECT_EQ(clock().advance(20000), "ok 30800");
    EXPECT_THAT(list(false), ElementsAre(agent_item()));
}

// Programs started by corvane-login-items outlive it; this process adopts them so that it can end them.
class LauncherTest : public LoginItemsProcessTest {
protected:
    // As a subreaper, this process receives the orphaned programs the launcher started, so it can
    // waitpid on them after the launcher has exited.
    LauncherTest() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~LauncherTest() override {
        // Kills and reaps any program still listed. Tests that reap programs themselves clear
        // adopted first, so no pid is waited on twice.
        for (const pid_t pid : adopted) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    // Runs corvane-login-items to its end: its exit status and what it said (with what the programs it
    // started said, which share its output).
    struct Launch {
        int exit_status = -1;
        std::string output;
    };
    Launch launch() {
        // Each run gets its own log, numbered launcher-1.log, launcher-2.log and so on, so a later
        // run's output never mixes with an earlier one.
        const fs::path output = root.path() / ("launcher-" + std::to_string(++launches) + ".log");
        ChildProcess launcher(corvane::test::built_program("corvane-login-items"), {}, output);
        // wait_exit comes first, so the output is complete when it is read.
        Launch run{launcher.wait_exit(), launcher.output()};
        // Compiled once. A line such as "corvane-login-items: started /p/a (pid 42)" yields 42,
        // and the pids join adopted in the order they were printed.
        static const std::regex started(R"(corvane-login-items: started .* \(pid ([0-9]+)\)\n)");
        for (std::sregex_iterator match(run.output.begin(), run.output.end(), started), end; match != end;
             ++match)
            adopted.push_back(static_cast<pid_t>(std::stoi((*match)[1])));
        return run;
    }
    // The launcher's own lines.
    static std::string said(const std::string& output) {
        // Drops whatever the started programs wrote to the shared output; each kept line ends in a
        // newline.
        std::string lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("corvane-login-items: "))
                lines += line + "\n";
        return lines;
    }
    // Ends the program and waits (bounded) until it is gone.
    bool end(pid_t pid) {
        // Reaping works only because the program was adopted. Returns false if it has not gone
        // before eventually gives up.
        kill(pid, SIGTERM);
        return eventually([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; });
    }
    // A program that writes one line into its marker file each time it runs.
    std::string script(const std::string& name) {
        // The marker path is built into the script, so runs(name) counts its starts: two lines
        // mean it ran twice.
        const fs::path file = root.path() / "programs" / name;
        fs::create_directories(file.parent_path());
        corvane::test::write_text_file(file, "#!/bin/sh\necho ran >> '" + marker(name).string() + "'\n");
        // owner_all makes the script executable for the launcher.
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    }
    fs::path marker(const std::string& name) const { return root.path() / (name + ".ran"); }
    size_t runs(const std::string& name) const { return file_lines(marker(name)).size(); }

    // Pids in the order the launcher reported them.
    std::vector<pid_t> adopted;
    int launches = 0;
};

TEST_F(LauncherTest, AddLoginItemTwiceThenTheLauncherStartsTheAgentOnce) {
    const fs::path staged =
        fs::canonical(corvane::test::built_program("AddLoginItem")).parent_path().parent_path().parent_path();
    // Copied beside "TrackDeck Background.app", which is where the helper looks for the agent.
    fs::copy(staged, install.folder() / "AddLoginItem.app", fs::copy_options::recursive);
    const fs::path helper = install.folder() / "AddLoginItem.app/Contents/MacOS/AddLoginItem";
    write_list(false, {"/opt/Mine.app"});
    // Two runs: the agent entry is added once, after the existing entry.
    for (int time = 0; time < 2; ++time) {
        const auto run = corvane::test::run_program(helper, {});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    EXPECT_THAT(list(false), ElementsAre("/opt/Mine.app", agent_item()));

    // The launcher starts the one listed program; the agent runs as this user and becomes the
    // active user.
    write_list(false, {agent_item()});
    start_driver();
    const auto run = launch();
    EXPECT_EQ(run.exit_status, 0) << run.output;
    ASSERT_EQ(adopted.size(), 1u) << run.output;
    EXPECT_EQ(said(run.output),
              "corvane-login-items: started " + agent_item() + " (pid " + std::to_string(adopted[0]) + ")\n");
    EXPECT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; }));
    EXPECT_THAT(dump_line("active user:"), HasSubstr("active user: " + uid));
    EXPECT_TRUE(end(adopted[0]));
    // Already reaped by end, so the destructor must not kill it again.
    adopted.clear();
}

TEST_F(LauncherTest, AddLoginItemSaysWhyWithoutAnAgentBesideIt) {
    const fs::path staged =
        fs::canonical(corvane::test::built_program("AddLoginItem")).parent_path().parent_path().parent_path();
    const fs::path alone = root.path() / "alone";
    fs::create_directories(alone);
    // Nothing beside the copied bundle: no agent bundle next to it.
    fs::copy(staged, alone / "AddLoginItem.app", fs::copy_options::recursive);
    const auto run = corvane::test::run_program(alone / "AddLoginItem.app/Contents/MacOS/AddLoginItem", {});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err,
              "AddLoginItem: there is no agent at " + (alone / "TrackDeck Background.app").string() + "\n");
    // No list is written when the helper fails.
    EXPECT_THAT(list(false), ElementsAre());
}

TEST_F(LauncherTest, EachProgramStartsOnceAndAListRootDoesNotGuardStartsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a computer-wide list that root owns";
    const std::string a = script("a"), b = script("b"), c = script("c");
    // Duplicates across and within lists: the computer-wide list is read first, so b in the user's
    // list is the second b.
    write_list(true, {a, a, b});
    write_list(false, {b, "relative/program", c});
    auto run = launch();
    // Exit 1 because relative/program could not start, although the other three did start.
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_EQ(adopted.size(), 3u) << run.output;
    EXPECT_EQ(run.output,
              "corvane-login-items: started " + a + " (pid " + std::to_string(adopted[0]) + ")\n" +
                  "corvane-login-items: already started: " + a + "\n" + "corvane-login-items: started " + b +
                  " (pid " + std::to_string(adopted[1]) + ")\n" + "corvane-login-items: already started: " +
                  b + "\n" + "corvane-login-items: cannot start relative/program: not an absolute path\n" +
                  "corvane-login-items: started " + c + " (pid " + std::to_string(adopted[2]) + ")\n");
    // The scripts exit on their own once they have written their marker.
    for (const pid_t pid : adopted)
        EXPECT_TRUE(eventually([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }));
    adopted.clear();
    EXPECT_EQ(runs("a"), 1u);
    EXPECT_EQ(runs("b"), 1u);
    EXPECT_EQ(runs("c"), 1u);

    const fs::path global = list_file(true);
    // Owned by uid 65534 and not by root, so the launcher must refuse the computer-wide list.
    ASSERT_EQ(chown(global.c_str(), 65534, 0), 0);
    write_list(false, {c});
    run = launch();
    // An ignored computer-wide list is not a failure: exit 0.
    EXPECT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.output,
              "corvane-login-items: the computer-wide login items are ignored: " + global.string() +
                  " is owned by uid 65534, not root\n" + "corvane-login-items: started " + c + " (pid " +
                  (adopted.empty() ? std::string("?") : std::to_string(adopted[0])) + ")\n");
    ASSERT_EQ(adopted.size(), 1u) << run.output;
    EXPECT_TRUE(eventually([&] { return waitpid(adopted[0], nullptr, WNOHANG) == adopted[0]; }));
    adopted.clear();
    EXPECT_EQ(runs("a"), 1u);
    // Only c started in the second run; a in the refused list did not.
    EXPECT_EQ(runs("c"), 2u);
}

} // namespace
} // namespace corvane::mouse_agent::test
