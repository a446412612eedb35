/*
 * Checks how an agent loads its user-session plug-in from FastUserSwitch.bundle and how the
 * state-file plug-in behaves. The fixture builds an agent bundle in a temporary folder and points
 * CORVANE_SESSION_STATE_FILE at a state file holding "uid active". Its handlers record "activated"
 * or "deactivated" in order. Most tests install a built bundle, call load_user_session through
 * load(), then change the state file and run the loop's pending work before comparing the recorded
 * calls. Other tests call the plug-in's two exported functions directly to check parsing, refusals
 * and argument checks. Descriptor counts taken before and after show that each watch gives back
 * what it opened.
 */
#include "loop_fixture.h"
#include "platform/cf/plugin.h"
#include "platform/session/session_bundle.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::session {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Built bundle for the state-file backend, copied into each agent by install_bundle.
const fs::path kStateFileBundle = CORVANE_STATE_FILE_SESSION_BUNDLE;
// Executable inside that bundle, which the direct-call tests load without going through an agent
// bundle.
const fs::path kStateFilePlugin = kStateFileBundle / "Contents/MacOS/FastUserSwitch.so";

// Counts the entries of /proc/self/fd, the descriptors this process has open. The iterator's own
// descriptor is counted on every call, so two counts can still be compared.
std::size_t open_fd_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// An agent bundle in a temporary folder, a state file for the test backend, and handlers that record.
class SessionTest : public runloop::test::LoopTest {
protected:
    // Creates the agent's Contents/Resources folder and the state file's folder, so install_bundle
    // and write_state have somewhere to put their files.
    void SetUp() override {
        fs::create_directories(resources());
        fs::create_directories(state_file().parent_path());
    }

    // Every agent path derives from agent_name, which AnyMissingPieceLeavesUserOneActive changes
    // for each case. state_file() depends only on dir, so it stays where it is.
    [[nodiscard]] fs::path agent() const { return dir / agent_name; }
    [[nodiscard]] fs::path resources() const { return agent() / "Contents/Resources"; }
    [[nodiscard]] fs::path session_bundle() const { return resources() / "FastUserSwitch.bundle"; }
    [[nodiscard]] fs::path session_object() const {
        return session_bundle() / "Contents/MacOS/FastUserSwitch.so";
    }
    [[nodiscard]] fs::path state_file() const { return dir / "session/state"; }

    // Removes any earlier copy first, so that a recursive copy replaces the bundle instead of
    // merging into a broken one a case left behind.
    void install_bundle(const fs::path& built) {
        fs::remove_all(session_bundle());
        fs::copy(built, session_bundle(), fs::copy_options::recursive);
    }
    void write_state(const std::string& text) { test::write_text_file(state_file(), text); }

    // Both handlers capture this, so the returned handlers must not outlive the fixture.
    SessionHandlers handlers() {
        return {[this] { calls.push_back("activated"); }, [this] { calls.push_back("deactivated"); }};
    }
    // Opens the agent folder as a cf::Bundle and hands it, the fixture's loop and the recording
    // handlers to load_user_session. The check is EXPECT, not ASSERT, because gtest's fatal
    // assertions need a function returning void.
    UserSession load() {
        auto bundle = cf::Bundle::create(agent());
        EXPECT_TRUE(bundle.ok());
        return load_user_session(*bundle, loop, handlers());
    }

    TempDir dir;
    std::string agent_name = "Agent.app";
    // Initialised from state_file(), which reads dir, so it must stay declared after dir. It gives
    // the plug-in the absolute path of this fixture's state file.
    ScopedEnv state_variable{"CORVANE_SESSION_STATE_FILE", state_file().string()};
    // Handler names in the order the loop delivered them.
    std::vector<std::string> calls;
};

TEST_F(SessionTest, EverySwitchReachesItsHandlerThroughTheLoop) {
    install_bundle(kStateFileBundle);
    write_state("501 1\n");
    // Taken before loading, so the end of the test can show that the watch's descriptor was
    // closed.
    const std::size_t fds_before = open_fd_count();
    auto session = load();
    // "501 1" was read as uid 501, active. Exactly one watch is set, and no handler runs during
    // the load itself.
    ASSERT_EQ(session.outcome, SessionBundleOutcome::Registered) << session.detail;
    EXPECT_EQ(session.uid, 501u);
    EXPECT_TRUE(session.active);
    EXPECT_EQ(session.detail, "");
    ASSERT_NE(session.notifications, nullptr);
    EXPECT_EQ(session.notifications->watch_count(), 1u);
    EXPECT_TRUE(calls.empty());

    // The loader has unloaded the plug-in's executable: from here on its code runs only because it stays
    // mapped.
    const fs::path active_elsewhere = dir / "active";
    // A well-formed active state that the symlink step below points at, so the refusal cannot come
    // from the target's content.
    test::write_text_file(active_elsewhere, "501 1\n");
    // Writes a sibling file and renames it over the state file. The watched file is replaced by a
    // new one, not rewritten, and the watch must still see it.
    auto replace = [&](const std::string& text) {
        const fs::path next = state_file().parent_path() / ".state.next";
        test::write_text_file(next, text);
        fs::rename(next, state_file());
    };
    // One change to the state file and the handler calls that change alone must produce.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> told;
    };
    // Traced from active: "501 0" deactivates, and writing "501 0" again tells nothing. Replacing
    // with "501 1" activates. Removal and unreadable text keep the last state, so "502 0" still
    // deactivates: only the active flag counts, not the uid. A link to an active file is refused,
    // and the final "501 1" activates again.
    const Step steps[] = {
        {"nothing changed since the session was read", [] {}, {}},
        {"switched away", [&] { write_state("501 0\n"); }, {"deactivated"}},
        {"the same state written again", [&] { write_state("501 0"); }, {}},
        {"switched back by replacing the file", [&] { replace("501 1\n"); }, {"activated"}},
        {"file removed", [&] { fs::remove(state_file()); }, {}},
        {"unreadable state", [&] { write_state("active\n"); }, {}},
        {"switched away, another uid", [&] { write_state("502 0\n"); }, {"deactivated"}},
        {"a link to an active state is refused",
         [&] {
             // Turns the state file into a symbolic link to active_elsewhere.
             fs::remove(state_file());
             fs::create_symlink(active_elsewhere, state_file());
         },
         {}},
        {"switched back",
         [&] {
             // Removes the link first; otherwise write_state would write through it into
             // active_elsewhere instead of creating a plain file.
             fs::remove(state_file());
             write_state("501 1");
         },
         {"activated"}},
    };
    std::vector<std::string> expected;
    // Each change is followed by run_pending, because switches reach the handlers only through the
    // loop. expected accumulates, so an extra, missing or late call in any earlier step also fails
    // the comparison.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        loop.run_pending();
        expected.insert(expected.end(), step.told.begin(), step.told.end());
        EXPECT_EQ(calls, expected);
    }

    // With its folder gone the plug-in ends its own watch and frees what it held.
    fs::remove_all(state_file().parent_path());
    // Lets the plug-in see that the folder was removed. Afterwards no watch remains, no handler
    // has run, and the descriptor count is back to the starting value.
    loop.run_pending();
    EXPECT_EQ(session.notifications->watch_count(), 0u);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(open_fd_count(), fds_before);
}

TEST_F(SessionTest, EndingTheNotificationsHandsTheWatchBackToThePlugin) {
    install_bundle(kStateFileBundle);
    write_state("501 1");
    const std::size_t fds_before = open_fd_count();
    auto session = load();
    ASSERT_TRUE(session.registered()) << session.detail;
    // Registration opens exactly one descriptor, the watch on the state file.
    EXPECT_EQ(open_fd_count(), fds_before + 1);

    // Ending the notifications removes the watch's source from the loop and closes its descriptor.
    // A later state change therefore reaches no handler.
    session.notifications.reset();
    EXPECT_EQ(loop.source_count(), 0u);
    EXPECT_EQ(open_fd_count(), fds_before);
    write_state("501 0");
    loop.run_pending();
    EXPECT_TRUE(calls.empty());
}

TEST_F(SessionTest, AnyMissingPieceLeavesUserOneActive) {
    struct Case {
        const char* what;
        std::function<void(std::optional<ScopedEnv>& env)> arrange;
        SessionBundleOutcome outcome;
        std::function<std::string()> detail;
    };
    // Each case breaks one piece of a working setup. Each expects its own outcome and detail text,
    // but always the fallback of uid 1 active with no notifications. The detail text is a
    // function, because agent paths change per case.
    const Case cases[] = {
        {"no bundle", [](auto&) {}, SessionBundleOutcome::NoBundle,
         [&] { return agent().string() + ": no resource FastUserSwitch.bundle"; }},
        {"a file in the bundle's place", [&](auto&) { test::write_text_file(session_bundle(), "x"); },
         SessionBundleOutcome::NoBundle, [&] { return session_bundle().string() + ": not a folder"; }},
        {"no executable", [&](auto&) { fs::remove(session_object()); }, SessionBundleOutcome::NotLoadable,
         [&] { return session_object().string() + ": no such file"; }},
        {"an executable that is no shared object",
         [&](auto&) { test::write_text_file(session_object(), std::string(256, 'x')); },
         SessionBundleOutcome::NotLoadable,
         [&] { return session_object().string() + ": invalid ELF header"; }},
        {"no RegisterUserSwitchNotifications",
         [&](auto&) {
             // Overwrites the executable with a plug-in lacking RegisterUserSwitchNotifications.
             // The uid 1 and active checks below show that its GetUserSessionInfo answer is
             // ignored.
             fs::copy_file(CORVANE_INFO_ONLY_PLUGIN, session_object(), fs::copy_options::overwrite_existing);
         },
         SessionBundleOutcome::MissingFunction,
         [&] { return session_object().string() + ": does not export RegisterUserSwitchNotifications"; }},
        {"GetUserSessionInfo fails: no state file named",
         [](auto& env) { env.emplace("CORVANE_SESSION_STATE_FILE", std::nullopt); },
         SessionBundleOutcome::NoSessionInfo,
         [&] { return session_object().string() + ": GetUserSessionInfo failed with -43"; }},
        {"GetUserSessionInfo fails: state file refused",
         [&](auto&) {
             // Points the state file through a link at an inactive state. GetUserSessionInfo
             // refuses the link, so loading fails instead of reporting inactive.
             test::write_text_file(dir / "active", "501 0\n");
             fs::remove(state_file());
             fs::create_symlink(dir / "active", state_file());
         },
         SessionBundleOutcome::NoSessionInfo,
         [&] { return session_object().string() + ": GetUserSessionInfo failed with -54"; }},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        // A path once loaded stays loaded in this process, so every case has an agent of its own.
        agent_name = std::string(test_case.what) + ".app";
        fs::create_directories(resources());
        // The NoBundle cases start with no bundle at all; every other case starts from a full
        // bundle and then breaks one piece of it.
        if (test_case.outcome != SessionBundleOutcome::NoBundle)
            install_bundle(kStateFileBundle);
        // An inactive uid 501, so the expected fallback of uid 1 active cannot be confused with
        // the file's own content.
        write_state("501 0\n");
        // Declared inside the loop, so an override made by arrange ends with this case.
        std::optional<ScopedEnv> env;
        test_case.arrange(env);

        auto session = load();
        EXPECT_EQ(session.outcome, test_case.outcome);
        EXPECT_EQ(session.detail, test_case.detail());
        EXPECT_EQ(session.uid, 1u);
        EXPECT_TRUE(session.active);
        EXPECT_FALSE(session.registered());
        EXPECT_EQ(session.notifications, nullptr);
        // After running pending work, no sources remain: a failed load leaves nothing registered
        // on the loop.
        loop.run_pending();
        EXPECT_EQ(loop.source_count(), 0u);
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(SessionTest, TheStateFileIsReadOnlyWhenSafeAndWellFormed) {
    // Loads the executable on its own, so its exported functions can be called with any arguments.
    auto plugin = cf::Plugin::load_file(kStateFilePlugin);
    ASSERT_TRUE(plugin.ok()) << plugin.error().context();
    auto* get_info = plugin->function<GetUserSessionInfoFunction>("GetUserSessionInfo");
    ASSERT_NE(get_info, nullptr);

    struct Case {
        const char* what;
        std::function<void(std::optional<ScopedEnv>& env)> arrange;
        int32_t result;
        uint32_t uid = 0;
        uint8_t active = 0;
    };
    // Builds an arrange step that writes the given text. state is captured by copy because the
    // outer lambda's parameter is gone when the step runs.
    auto text = [&](std::string state) { return [&, state](auto&) { write_state(state); }; };
    // The uid must be a plain unsigned decimal up to 4294967294. 4294967295, the largest 32-bit
    // value, is refused, and 4294967296 no longer fits in 32 bits. Spaces and tabs around the
    // words are accepted, but 5 characters plus 60 spaces are too long. Links, folders, pipes and
    // relative paths are refused instead of read. A missing file or unset variable gives its own
    // code. The pipe case would hang the test if opening waited for a writer.
    std::vector<Case> cases = {
        {"active", text("501 1\n"), 0, 501, 1},
        {"inactive, spaces and tabs", text("  0\t0 "), 0, 0, 0},
        {"highest uid", text("4294967294 1"), 0, 4294967294u, 1},
        {"no-user uid", text("4294967295 1"), -50},
        {"uid out of range", text("4294967296 1"), -50},
        {"negative uid", text("-1 1"), -50},
        {"signed uid", text("+5 1"), -50},
        {"no state", text("501"), -50},
        {"state 2", text("501 2"), -50},
        {"a third word", text("501 1 1"), -50},
        {"empty", text(""), -50},
        {"too long", text("501 1" + std::string(60, ' ')), -50},
        {"missing", [](auto&) {}, -43},
        {"a link", [&](auto&) { fs::create_symlink(kStateFilePlugin, state_file()); }, -54},
        {"a folder", [&](auto&) { fs::create_directory(state_file()); }, -54},
        {"a pipe, which must not block", [&](auto&) { ASSERT_EQ(mkfifo(state_file().c_str(), 0600), 0); },
         -54},
        {"variable not set", [](auto& env) { env.emplace("CORVANE_SESSION_STATE_FILE", std::nullopt); }, -43},
        {"relative path", [](auto& env) { env.emplace("CORVANE_SESSION_STATE_FILE", "session/state"); }, -50},
    };
    // Only root can give a file to another user.
    if (geteuid() == 0)
        cases.push_back({"owned by another user",
                         [&](auto&) {
                             // lchown changes the owner of the file itself without following
                             // links, handing it to uid and gid 4242.
                             write_state("501 1");
                             ASSERT_EQ(lchown(state_file().c_str(), 4242, 4242), 0);
                         },
                         -54});
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        // Clears whatever the previous case left at the state path, whether file, folder, link or
        // pipe, so each case starts with nothing there.
        fs::remove_all(state_file());
        std::optional<ScopedEnv> env;
        test_case.arrange(env);
        // Outputs are compared only when the expected result is 0.
        uint32_t uid = 0;
        uint8_t active = 0;
        EXPECT_EQ(get_info(&uid, &active), test_case.result);
        if (test_case.result == 0) {
            EXPECT_EQ(uid, test_case.uid);
            EXPECT_EQ(active, test_case.active);
        }
    }
    // Null output pointers are refused instead of written through.
    EXPECT_EQ(get_info(nullptr, nullptr), -50);
}

TEST_F(SessionTest, ASwitchBetweenReadingAndRegisteringIsStillTold) {
    auto plugin = cf::Plugin::load_file(kStateFilePlugin);
    ASSERT_TRUE(plugin.ok()) << plugin.error().context();
    auto* get_info = plugin->function<GetUserSessionInfoFunction>("GetUserSessionInfo");
    auto* register_notifications =
        plugin->function<RegisterUserSwitchNotificationsFunction>("RegisterUserSwitchNotifications");
    ASSERT_NE(register_notifications, nullptr);

    write_state("501 1");
    uint32_t uid = 0;
    uint8_t active = 0;
    ASSERT_EQ(get_info(&uid, &active), 0);
    // The switch happens after the state was read but before any watch exists.
    write_state("501 0");
    UserSwitchNotifications notifications(loop, handlers());
    // Registration must detect that the state no longer matches and queue a deactivation. It must
    // not call the handler directly, which the next check confirms.
    ASSERT_EQ(notifications.register_with(register_notifications), 0);
    EXPECT_EQ(notifications.watch_count(), 1u);
    EXPECT_TRUE(calls.empty()) << "a handler ran inside the registration";
    loop.run_pending();
    EXPECT_EQ(calls, std::vector<std::string>{"deactivated"});
}

// Stub handler and host hooks: one handler that does nothing, a host watch that always fails, and
// an unwatch that does nothing.
int32_t ignore_switch(void*) {
    return 0;
}
int64_t refuse_watch(void*, int, UserSessionWatchCallback, UserSessionWatchCallback, void*) {
    return -50;
}
void ignore_unwatch(void*, int64_t) {}

TEST_F(SessionTest, RegistrationWithoutHandlersOrHostArrangesNothing) {
    write_state("501 1");
    auto plugin = cf::Plugin::load_file(kStateFilePlugin);
    ASSERT_TRUE(plugin.ok()) << plugin.error().context();
    auto* register_notifications =
        plugin->function<RegisterUserSwitchNotificationsFunction>("RegisterUserSwitchNotifications");
    ASSERT_NE(register_notifications, nullptr);

    // struct_size comes first. older claims only a 32-bit field and one pointer, smaller than the
    // full host, so the plug-in cannot rely on the later hooks.
    const UserSessionHost refusing{sizeof(UserSessionHost), nullptr, &refuse_watch, &ignore_unwatch};
    UserSessionHost older = refusing;
    older.struct_size = sizeof(uint32_t) + sizeof(void*);
    struct Case {
        const char* what;
        UserSessionHandler activated;
        UserSessionHandler deactivated;
        const UserSessionHost* host;
        int32_t result;
    };
    const Case cases[] = {
        {"no host", &ignore_switch, &ignore_switch, nullptr, -50},
        {"an older, smaller host", &ignore_switch, &ignore_switch, &older, -50},
        {"no activated handler", nullptr, &ignore_switch, &refusing, -50},
        {"no deactivated handler", &ignore_switch, nullptr, &refusing, -50},
        {"the host refuses the watch", &ignore_switch, &ignore_switch, &refusing, -50},
    };
    // Each refusal must close anything it opened before giving up, so the count stays the same
    // after every case.
    const std::size_t fds_before = open_fd_count();
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.what);
        EXPECT_EQ(register_notifications(test_case.activated, test_case.deactivated, nullptr, test_case.host),
                  test_case.result);
        EXPECT_EQ(open_fd_count(), fds_before);
    }
}

TEST_F(SessionTest, LogindPluginLoadsWithBothFunctions) {
#ifndef CORVANE_LOGIND_SESSION_BUNDLE
    GTEST_SKIP() << "built without libsystemd";
#else
    install_bundle(CORVANE_LOGIND_SESSION_BUNDLE);
    auto session = load();
    // Whether this process has a login session depends on where the tests run; the plug-in must load and
    // export both functions either way.
    EXPECT_TRUE(session.outcome == SessionBundleOutcome::Registered ||
                session.outcome == SessionBundleOutcome::NoSessionInfo)
        << session.detail;
    // Without a login session the loader falls back to uid 1 active, as it does for the state-file
    // plug-in.
    if (!session.registered()) {
        EXPECT_EQ(session.uid, 1u);
        EXPECT_TRUE(session.active);
    }
#endif
}

} // namespace
} // namespace corvane::session
