/*
 * Tests the on-disk process registry and the components that read it. Registry::open uses a folder
 * beneath the test's private root and refuses it unless it is a private real directory. Each
 * registered process leaves a .proc record named by its PSN, plus a socket. Listing compares each
 * record's pid and start time with the live process and deletes stale records as it goes. A plain
 * and a watched ProcessSource run the same tests through a bool parameter, and ProcessManager is
 * tested over a real source and a fake one. Peer starts helper processes that register themselves.
 */
#include "ae_fixture.h"
#include "platform/ae/fake_process_source.h"
#include "platform/ae/internal/registry_files.h"
#include "platform/ae/process_manager.h"
#include "platform/ae/registry.h"
#include "platform/ae/registry_process_source.h"
#include "platform/ae/transport.h"
#include "platform/ae/watched_registry_process_source.h"
#include "platform/runloop/run_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace corvane::ae {
namespace {

using base::fourcc;
using test::Peer;
namespace fs = std::filesystem;

class RegistryTest : public ::testing::Test {
protected:
    // The path Registry::open is expected to use beneath the private root; tests compare against
    // it, so a change in where the registry lives shows up as a failure.
    fs::path folder() const { return root.path() / "run" / "corvane" / "ae"; }

    test::Watchdog watchdog;
    corvane::test::PrivateRoot root;
};

// The folder must end up a real directory with mode exactly 0700. Masking with 07777 keeps the
// setuid, setgid and sticky bits in the comparison, so any of them would fail it too.
TEST_F(RegistryTest, FolderIsCreatedPrivate) {
    auto registry = Registry::open();
    ASSERT_TRUE(registry) << registry.error().context();
    EXPECT_EQ(registry->folder(), folder());
    struct stat info {};
    // lstat is used so that a symbolic link at the path is seen as a link, not followed.
    ASSERT_EQ(lstat(folder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Each case builds one bad state at the folder path. Registry::open and Transport::create must
// then both refuse with kPermErr and the same message, so the transport does not get past the
// registry's checks.
TEST_F(RegistryTest, AnUnsafeFolderIsRefusedWithAClearMessage) {
    const fs::path elsewhere = root.path() / "elsewhere";
    const std::string name = folder().string() + ": the Apple-event registry folder";
    const struct {
        const char* case_name;
        std::function<void()> make;
        std::string message;
        // Set for the case that needs chown to another uid, which only root may do; that case is
        // skipped for other users.
        bool needs_root;
    } cases[] = {
        {"link",
         [&] {
             fs::create_directories(elsewhere);
             // The link's target is itself private, so the only thing wrong is that the path is a
             // link.
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, folder());
         },
         name + " is a symbolic link; refusing to use it", false},
        {"file", [&] { corvane::test::write_text_file(folder(), "x"); }, name + " is not a folder", false},
        {"open mode",
         [&] {
             fs::create_directories(folder());
             // 0755 lets others list and enter the folder; the message quotes the mode in octal.
             chmod(folder().c_str(), 0755);
         },
         name + " has mode 0755, not 0700", false},
        {"another owner",
         [&] {
             fs::create_directories(folder());
             chmod(folder().c_str(), 0700);
             // Handing the folder to uid 65534 makes its owner differ from the running uid, which
             // is 0 whenever this case runs.
             ASSERT_EQ(chown(folder().c_str(), 65534, 65534), 0);
         },
         name + " belongs to uid 65534, not to uid 0", true},
    };
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    for (const auto& item : cases) {
        if (item.needs_root && geteuid() != 0)
            continue;
        // Before each case the folder is removed and its parent recreated owner-only, so the only
        // difference between cases is the state the case makes.
        fs::remove_all(folder());
        fs::create_directories(folder().parent_path());
        fs::permissions(folder().parent_path(), fs::perms::owner_all);
        item.make();
        auto registry = Registry::open();
        EXPECT_EQ(registry.code(), base::kPermErr) << item.case_name;
        EXPECT_EQ(registry ? "" : registry.error().context(), item.message) << item.case_name;
        ProcessIdentity identity;
        identity.signature = fourcc("TEST");
        // Transport::create is given the loop, so the check after the loop can confirm that a
        // refused create left no source behind.
        auto transport = Transport::create(loop, identity);
        EXPECT_EQ(transport ? "" : transport.error().context(), item.message) << item.case_name;
        fs::remove_all(folder());
    }
    EXPECT_EQ(loop.source_count(), 0u);
}

// Peers get PSNs in launch order (first.low below second.low), and processes() lists records in
// that order. The background peer's record carries kModeOnlyBackground.
TEST_F(RegistryTest, ProcessesAreListedInLaunchOrderWithTheirRecords) {
    Peer first("PEA1");
    Peer second("PEB1", {"--background"});
    ASSERT_TRUE(first.ready()) << first.error_output();
    ASSERT_TRUE(second.ready()) << second.error_output();
    EXPECT_LT(first.psn().low, second.psn().low);

    auto registry = Registry::open().value();
    auto list = registry.processes();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const ProcessInfo& a = (*list)[0];
    EXPECT_EQ(a.psn, first.psn());
    EXPECT_EQ(a.signature, fourcc("PEA1"));
    EXPECT_EQ(a.type, fourcc("APPL"));
    EXPECT_EQ(a.name, "Peer PEA1");
    EXPECT_EQ(a.pid, first.pid());
    EXPECT_FALSE(a.background_only());
    // location is compared against the canonical path of the peer program, so the record holds the
    // resolved path.
    EXPECT_EQ(a.location, fs::canonical(test::peer_program()));
    EXPECT_EQ((*list)[1].psn, second.psn());
    EXPECT_EQ((*list)[1].mode, kModeOnlyBackground);

    struct stat info {};
    // Each process has a socket at socket_path(psn) beside its record. It must be a socket with
    // mode 0600 for its permission bits.
    ASSERT_EQ(lstat(registry.socket_path(first.psn()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Killing a peer leaves its record and socket behind. The next processes() call finds the pid dead
// and removes both files, and afterwards find() reports kProcNotFound.
TEST_F(RegistryTest, EntriesOfGoneProcessesAreRemoved) {
    Peer staying("STAY");
    Peer leaving("GONE");
    ASSERT_TRUE(staying.ready() && leaving.ready());
    auto registry = Registry::open().value();
    const ProcessSerialNumber gone = leaving.psn();
    // A record's file name is the PSN's low half in decimal followed by ".proc".
    const fs::path record = folder() / (std::to_string(gone.low) + ".proc");
    ASSERT_TRUE(fs::exists(record));
    leaving.kill_now();

    auto list = registry.processes().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].psn, staying.psn());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(registry.socket_path(gone)));
    EXPECT_EQ(registry.find(gone).code(), kProcNotFound);
}

// A record counts as live only if its pid exists, is not a zombie and still has the start time
// written in the record. Otherwise find() reports kProcNotFound, and for record 900 the file is
// deleted too.
TEST_F(RegistryTest, ARecordWhosePidWasReusedOrIsAZombieIsStale) {
    auto registry = Registry::open().value();
    // Writes a record straight through the internal encoder instead of publishing, so any pid and
    // start time can be planted.
    const auto write_record = [&](uint32_t low, pid_t pid, uint64_t start_time) {
        internal::RegistrationRecord record;
        record.info.psn = {0, low};
        record.info.pid = pid;
        record.info.signature = fourcc("OLD ");
        record.start_time = start_time;
        ASSERT_TRUE(internal::replace_file(folder() / (std::to_string(low) + ".proc"),
                                           internal::encode_record(record).value()));
    };
    // Our own pid, but the record was written by an earlier process that had it.
    const uint64_t our_start = internal::process_start_time(getpid()).value();
    // Same pid, start time one later: this is how a pid reused by another process looks.
    write_record(900, getpid(), our_start + 1);
    EXPECT_EQ(registry.find({0, 900}).code(), kProcNotFound);
    EXPECT_FALSE(fs::exists(folder() / "900.proc"));
    write_record(901, getpid(), our_start);
    EXPECT_TRUE(registry.find({0, 901})) << "the same pid with its start time is live";

    // A child that has exited but is not reaped yet.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The child closes its copy of the write end, so its read returns end-of-file once the
        // parent closes gate[1]. If it kept that copy, the read would never return.
        close(gate[1]);
        char byte;
        (void)read(gate[0], &byte, 1);
        _exit(0);
    }
    close(gate[0]);
    // The record is written while the child is blocked on the pipe, so its start time is read from
    // a running process.
    write_record(902, child, internal::process_start_time(child).value());
    EXPECT_TRUE(registry.find({0, 902}));
    close(gate[1]);
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping, so the child stays a zombie whose pid is still
    // taken; the registry must treat it as gone.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(registry.find({0, 902}).code(), kProcNotFound);
    // The child is reaped only after the zombie case has been checked.
    waitpid(child, nullptr, 0);
}

// The plain source and the one that keeps a watched copy of the registry must answer alike, whatever
// changed in the registry between two queries.
class RegistrySourceTest : public RegistryTest, public ::testing::WithParamInterface<bool> {
protected:
    // GetParam() true selects the watched source and false the plain one. Both read the registry
    // member, which is already open when the constructor body runs.
    RegistrySourceTest() {
        if (GetParam()) {
            auto watched = std::make_unique<WatchedRegistryProcessSource>(registry);
            // A fresh folder exists here, so the watch must be active. A later test shows
            // watching() turning false once the folder is replaced.
            EXPECT_TRUE(watched->watching());
            source = std::move(watched);
        } else {
            source = std::make_unique<RegistryProcessSource>(registry);
        }
    }
    // Reduces processes() to PSNs, so comparisons check order and membership. On failure the error
    // context is printed and an empty list is returned.
    std::vector<ProcessSerialNumber> listed() {
        std::vector<ProcessSerialNumber> psns;
        auto list = source->processes();
        EXPECT_TRUE(list) << list.error().context();
        if (list) {
            for (const auto& info : *list)
                psns.push_back(info.psn);
        }
        return psns;
    }
    // Like the Registry test's helper, but with a settable name, so a rewritten record can be told
    // apart from the earlier one.
    void write_record(uint32_t low, pid_t pid, uint64_t start_time, const std::string& name = "Old") {
        internal::RegistrationRecord record;
        record.info.psn = {0, low};
        record.info.pid = pid;
        record.info.signature = fourcc("OLD ");
        record.info.name = name;
        record.start_time = start_time;
        ASSERT_TRUE(internal::replace_file(folder() / (std::to_string(low) + ".proc"),
                                           internal::encode_record(record).value()));
    }

    Registry registry = Registry::open().value();
    std::unique_ptr<ProcessSource> source;
};

// The name generator gives readable suffixes, Watched and Plain, instead of the raw parameter
// values.
INSTANTIATE_TEST_SUITE_P(PlainAndWatched, RegistrySourceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Plain"; });

// The same launches, kills and file edits must produce identical lists from both sources. For the
// watched one, this checks that each change is seen before the next query.
TEST_P(RegistrySourceTest, ListsFollowLaunchesExitsAndRewrittenRecords) {
    EXPECT_EQ(listed(), std::vector<ProcessSerialNumber>{});
    auto first = std::make_unique<Peer>("PEA1");
    Peer second("PEB1", {"--background"});
    ASSERT_TRUE(first->ready() && second.ready());
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{first->psn(), second.psn()}));
    EXPECT_EQ(source->processes().value().front().name, "Peer PEA1");

    const ProcessSerialNumber gone = first->psn();
    first->kill_now();
    EXPECT_EQ(listed(), std::vector<ProcessSerialNumber>{second.psn()});
    EXPECT_FALSE(fs::exists(folder() / (std::to_string(gone.low) + ".proc")))
        << "the stale record is removed";

    Peer third("PEC1");
    ASSERT_TRUE(third.ready());
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{second.psn(), third.psn()}));

    // A record replaced in place (a process publishing itself again) is read again.
    const uint64_t our_start = internal::process_start_time(getpid()).value();
    // The same file is rewritten with new content and the same PSN. The source must return the new
    // name, not the one it saw before.
    write_record(900, getpid(), our_start, "Before");
    EXPECT_EQ(source->processes().value().back().name, "Before");
    write_record(900, getpid(), our_start, "After");
    EXPECT_EQ(source->processes().value().back().name, "After");
    fs::remove(folder() / "900.proc");
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{second.psn(), third.psn()}));
    // Files that are not records change nothing.
    corvane::test::write_text_file(folder() / "notes.txt", "x");
    // Neither file adds an entry or makes processes() fail, though one of them ends in .proc.
    corvane::test::write_text_file(folder() / "017.proc", "x");
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{second.psn(), third.psn()}));
}

// The same staleness rules, now checked through each source. The list follows PSN order, 901 and
// then 902, and the stale files are deleted.
TEST_P(RegistrySourceTest, ARecordWhosePidWasReusedOrThatEndedIsStale) {
    const uint64_t our_start = internal::process_start_time(getpid()).value();
    write_record(900, getpid(), our_start + 1);
    write_record(901, getpid(), our_start);
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{{0, 901}}));
    EXPECT_FALSE(fs::exists(folder() / "900.proc"));

    // A child listed while it runs, and no longer once it has exited, though not reaped yet.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(gate[1]);
        char byte;
        (void)read(gate[0], &byte, 1);
        _exit(0);
    }
    close(gate[0]);
    write_record(902, child, internal::process_start_time(child).value());
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{{0, 901}, {0, 902}}));
    close(gate[1]);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(listed(), (std::vector<ProcessSerialNumber>{{0, 901}}));
    EXPECT_FALSE(fs::exists(folder() / "902.proc"));
    waitpid(child, nullptr, 0);
}

// Without a desktop, the front process is the newest live one that is not background-only, unless
// one was set explicitly. Setting it through this manager or through a separate Registry handle
// both take effect, and a front process that dies falls back to the default rule.
TEST_P(RegistrySourceTest, FrontProcessWithoutADesktop) {
    Peer foreground("FORE");
    Peer background("BACK", {"--background"});
    ASSERT_TRUE(foreground.ready() && background.ready());
    ProcessManager manager(*source);

    EXPECT_EQ(manager.get_front_process().value(), foreground.psn())
        << "the newest that is not background-only";
    ASSERT_TRUE(manager.set_front_process(background.psn()));
    EXPECT_EQ(manager.get_front_process().value(), background.psn());
    // An unknown PSN is refused with its high:low form in the message.
    auto missing = manager.set_front_process({0, 9999});
    EXPECT_EQ(missing.code(), kProcNotFound);
    EXPECT_EQ(missing.error().context(), "no process 0:9999");
    // Brought to the front by another process.
    ASSERT_TRUE(Registry::open().value().set_front(foreground.psn()));
    EXPECT_EQ(manager.get_front_process().value(), foreground.psn());
    ASSERT_TRUE(Registry::open().value().set_front(background.psn()));
    EXPECT_EQ(manager.get_front_process().value(), background.psn());

    // Killing the explicit front process falls back to the newest foreground peer; once none is
    // left, get_front_process fails.
    background.kill_now();
    EXPECT_EQ(manager.get_front_process().value(), foreground.psn())
        << "a front process that quit is forgotten";
    foreground.kill_now();
    auto none = manager.get_front_process();
    EXPECT_EQ(none.code(), kProcNotFound);
    EXPECT_EQ(none.error().context(), "no process is in front");
}

// After the folder is renamed away and recreated, the watched source loses its watch and rereads
// the folder on every call. It first sees the empty new folder, then at once the record copied
// into it.
TEST_F(RegistryTest, AWatchedSourceWhoseFolderWentReadsTheRegistryAgainEachTime) {
    Peer peer("PEA1");
    ASSERT_TRUE(peer.ready());
    WatchedRegistryProcessSource source(Registry::open().value());
    EXPECT_EQ(source.processes().value().size(), 1u);
    // The folder is replaced by another (a session's runtime folder cleared and made again).
    const fs::path moved = root.path() / "old-ae";
    fs::rename(folder(), moved);
    fs::create_directories(folder());
    // perm_options::replace sets exactly owner_all, so the new folder has mode 0700 and passes the
    // registry's checks.
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(source.processes().value().size(), 0u);
    EXPECT_FALSE(source.watching());
    fs::copy(moved / (std::to_string(peer.psn().low) + ".proc"), folder());
    EXPECT_EQ(source.processes().value().size(), 1u);
}

// FakeProcessSource assigns PSNs in add order, the first being {0, 16}, and records each front
// request. The manager is given agent as its current process, which kCurrentProcess then stands
// for.
TEST(ProcessManager, WalksFindsAndResolvesTheCurrentProcess) {
    FakeProcessSource source;
    const auto process = [](const char* signature, const char* type, const char* name, uint32_t mode) {
        ProcessInfo info;
        info.signature = *base::fourcc_from_string(signature);
        info.type = *base::fourcc_from_string(type);
        info.name = name;
        info.mode = mode;
        return info;
    };
    const auto finder = source.add(process("FNDR", "MACS", "Finder", 0));
    const auto agent = source.add(process("CTKX", "APPL", "Agent", kModeOnlyBackground));
    const auto second_agent = source.add(process("CTKX", "APPL", "Agent 2", 0));
    EXPECT_EQ(finder, (ProcessSerialNumber{0, 16}));

    ProcessManager manager(source, agent);
    std::vector<ProcessSerialNumber> walked;
    // The walk starts from kNoProcess and each call returns the next process in launch order. It
    // ends at the first failure, which after the last process is kProcNotFound with the
    // end-of-list context.
    auto next = manager.get_next_process(kNoProcess);
    for (; next; next = manager.get_next_process(*next))
        walked.push_back(*next);
    EXPECT_EQ(walked, (std::vector<ProcessSerialNumber>{finder, agent, second_agent}));
    EXPECT_EQ(next.code(), kProcNotFound);
    EXPECT_EQ(next.error().context(), "the end of the process list");
    // A PSN that is not in the list has no successor.
    EXPECT_EQ(manager.get_next_process({0, 99}).code(), kProcNotFound);

    // Two processes share 'CTKX'; the lookup returns the earlier one.
    EXPECT_EQ(manager.find_process_by_signature(fourcc("CTKX")).value(), agent)
        << "the first in launch order";
    auto none = manager.find_process_by_signature(fourcc("sprf"));
    EXPECT_EQ(none.code(), kProcNotFound);
    EXPECT_EQ(none.error().context(), "no process with signature 'sprf'");

    EXPECT_EQ(manager.get_process_information(kCurrentProcess).value().name, "Agent");
    // kCurrentProcess is resolved to agent before stepping, so the next process is second_agent.
    EXPECT_EQ(manager.get_next_process(kCurrentProcess).value(), second_agent);
    EXPECT_TRUE(manager.same_process(kCurrentProcess, agent));
    EXPECT_FALSE(manager.same_process(kCurrentProcess, finder));
    // A manager built without a current PSN cannot answer get_current_process.
    EXPECT_EQ(ProcessManager(source).get_current_process().code(), kProcNotFound);

    ASSERT_TRUE(manager.set_front_process(kCurrentProcess));
    EXPECT_EQ(manager.get_front_process().value(), agent);
    EXPECT_EQ(manager.set_front_process({0, 50}).code(), kProcNotFound);
    // Requests reach the source with kCurrentProcess already resolved to agent. The request for
    // {0, 50} is passed on too, even though it fails.
    EXPECT_EQ(source.front_requests(), (std::vector<ProcessSerialNumber>{agent, {0, 50}}));

    source.remove(agent);
    // Once agent, the front process, is removed, the fake reports kProcNotFound instead of
    // choosing another front process.
    EXPECT_EQ(manager.get_front_process().code(), kProcNotFound);
    // fail_with makes later queries fail, and find_process_by_signature passes the code through
    // unchanged.
    source.fail_with(base::kIoErr);
    EXPECT_EQ(manager.find_process_by_signature(fourcc("FNDR")).code(), base::kIoErr);
}

} // namespace
} // namespace corvane::ae
