// The low-battery alerts end to end: the simulated driver's table (global item 91), the agent's alerts
// recorded beside its scripted menus, the stored times, and the table written back.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"
#include "platform/cf/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using base::fourcc;
using ::testing::HasSubstr;

// Preferences domain where the agent stores each device's time under "LoBat AlertTime For ID
// <device>".
constexpr char kDomain[] = "com.corvane.trackdeck.prefpane";

// One 12-byte record of item 91. Only the device (offset 0), time (offset 4) and flags (offset 8)
// are compared; operator<< lets gmock print mismatches.
struct Entry {
    uint16_t device = 0;
    int32_t time = 0;
    uint16_t flags = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Entry& entry) {
        return out << entry.device << ":" << entry.time << ":" << entry.flags;
    }
};

class LowBatteryProcessTest : public AgentProcessFixture {
protected:
    void start() {
        fs::create_directories(menus);
        watch_for_changes(menus);
        start_driver();
        start_agent({"--menus", menus.string()});
        // Agent output is printed if the agent never reports "gbac" as 1.
        ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
    }
    // The count and the entries of item 91, as the driver holds it.
    std::pair<int16_t, std::vector<Entry>> table() const {
        const auto lines = driver->dump();
        // The dump names item 91 on a header line and shows its bytes as hex on the indented lines
        // that follow, unless the header ends in "all zero".
        const auto head = find_containing(lines, "global item 91 (88 bytes):");
        std::vector<uint8_t> bytes;
        // An all-zero item has no hex rows, so its 88 bytes are made here.
        if (head && lines[*head].ends_with("all zero"))
            bytes.assign(88, 0);
        for (std::size_t at = head.value_or(lines.size()) + 1;
             at < lines.size() && lines[at].starts_with("    "); ++at) {
            std::istringstream row(lines[at]);
            std::string piece;
            while (row >> piece)
                bytes.push_back(static_cast<uint8_t>(std::stoul(piece, nullptr, 16)));
        }
        // A size other than 88 fails the test; resize then pads or trims so the parse below never
        // reads past the end.
        EXPECT_EQ(bytes.size(), 88u);
        bytes.resize(88);
        int16_t count = 0;
        // Count in the first two bytes, in host byte order as memcpy copies them.
        std::memcpy(&count, bytes.data(), 2);
        std::vector<Entry> entries;
        // Seven records from offset 4 fill the item exactly: 4 + 7 × 12 = 88. Record 2 starts at
        // byte 28. All-zero records are skipped, so unused slots do not show.
        for (std::size_t index = 0; index < 7; ++index) {
            Entry entry;
            const uint8_t* at = bytes.data() + 4 + index * 12;
            std::memcpy(&entry.device, at, 2);
            std::memcpy(&entry.time, at + 4, 4);
            std::memcpy(&entry.flags, at + 8, 2);
            if (entry != Entry{})
                entries.push_back(entry);
        }
        return {count, entries};
    }
    std::string stored(const std::string& device, cf::UserScope user, cf::HostScope host) const {
        cf::Preferences reader(cf::PreferenceLocations::for_current_user());
        const auto value =
            reader.copy_value("LoBat AlertTime For ID " + device, kDomain, user, host).as_integer();
        // "none" when the key is missing or does not hold an integer.
        return value ? std::to_string(*value) : "none";
    }
    std::string global_item_91_writes() const {
        const std::string line = dump_line("requests by code");
        const auto at = line.find(" 91 x");
        // In "... 91 x2 ..." the count starts 5 characters after " 91 x" begins, so this yields
        // "2". "0" means item 91 was never written.
        return at == std::string::npos
                   ? "0"
                   : line.substr(at + 5, line.find_first_not_of("0123456789", at + 5) - at - 5);
    }

    const fs::path menus = root.path() / "menus";
};

TEST_F(LowBatteryProcessTest, TwoAlertsInEntryOrderTheTimesStoredOnceAndLoadedBack) {
    // Without root, the all-users store must fail as it does for every user but root.
    std::optional<corvane::test::ReadOnlyFolder> locked;
    const fs::path any_user_dir = root.root() / "var/lib/corvane/Preferences";
    fs::create_directories(any_user_dir);
    // Non-root runs lock the all-users folder, so the agent's all-users write fails there as it
    // would on a real system.
    if (geteuid() != 0)
        locked.emplace(any_user_dir);
    // Where the times are expected to land: the all-users store under root, the user's own store
    // otherwise.
    const auto [user, host] = geteuid() == 0 ? std::pair(cf::UserScope::AnyUser, cf::HostScope::CurrentHost)
                                             : std::pair(cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    start();
    // The third entry also asks for its time, which only event 10 loads; the fourth asks for nothing.
    simctl({"battery", "3005:1234:0x8", "9999:55:0x8", "1003:-5:0xc", "2004:7:0x0"});
    simctl({"notify", "11"});
    const fs::path shown = menus / "shown";
    // Two alerts of three lines each; settle then shows that nothing more follows.
    ASSERT_TRUE(eventually([&] { return file_lines(shown).size() >= 6; })) << agent->output();
    settle();
    EXPECT_EQ(
        corvane::test::read_text_file(shown),
        "alert \"The battery of your Corvane Drift Wireless Mouse is low\"\n"
        "  message \"Recharge the device soon so that it keeps working (rechargeable battery type 1).\"\n"
        "  dismissed\n"
        "alert \"The battery of your Corvane Scout Wheel Mouse is low\"\n"
        "  message \"Replace the batteries soon so that the device keeps working.\"\n"
        "  dismissed\n");
    // The unknown device 9999 shows nothing, but its time is kept like the others.
    EXPECT_EQ(stored("3005", user, host), "1234");
    EXPECT_EQ(stored("9999", user, host), "55");
    EXPECT_EQ(stored("1003", user, host), "-5");
    EXPECT_EQ(stored("2004", user, host), "none");
    EXPECT_EQ(global_item_91_writes(), "1");
    auto [count, entries] = table();
    // The count is written back as 4. 1003's flags 0xc keep only 0x4: the 0x8 request is cleared,
    // and 0x8 alone becomes 0.
    EXPECT_EQ(count, 4);
    EXPECT_THAT(entries, ::testing::ElementsAre(Entry{3005, 1234, 0}, Entry{9999, 55, 0},
                                                Entry{1003, -5, 0x4}, Entry{2004, 7, 0}));

    // Event 10 loads stored times into the entries flagged 0x4. 4242 has no stored time and gets
    // 0; 9999, unflagged, keeps 3.
    simctl({"battery", "3005:0:0x4", "1003:9:0x4", "4242:9:0x4", "9999:3:0x0"});
    simctl({"notify", "10"});
    settle();
    ASSERT_TRUE(eventually([&] { return global_item_91_writes() == "2"; }));
    std::tie(count, entries) = table();
    EXPECT_THAT(entries, ::testing::ElementsAre(Entry{3005, 1234, 0}, Entry{1003, -5, 0}, Entry{4242, 0, 0},
                                                Entry{9999, 3, 0}));
    // Loading times shows no new alert.
    EXPECT_EQ(file_lines(shown).size(), 6u);
}

TEST_F(LowBatteryProcessTest, WhenTheAllUsersPreferencesCannotBeWrittenTheUsersOwnKeepTheTime) {
    const fs::path any_user_dir = root.root() / "var/lib/corvane/Preferences";
    fs::create_directories(any_user_dir);
    corvane::test::ReadOnlyFolder locked(any_user_dir);
    // Skipped where a read-only folder cannot be made, for instance when running as root.
    if (!locked.held())
        GTEST_SKIP() << "cannot make a folder read-only here";
    start();
    simctl({"battery", "1003:77:0x8"});
    simctl({"notify", "11"});
    ASSERT_TRUE(eventually([&] { return global_item_91_writes() == "1"; }));
    // The all-users write failed, so the user's own store holds the time.
    EXPECT_EQ(stored("1003", cf::UserScope::AnyUser, cf::HostScope::CurrentHost), "none");
    EXPECT_EQ(stored("1003", cf::UserScope::CurrentUser, cf::HostScope::AnyHost), "77");
    simctl({"battery", "1003:0:0x4"});
    simctl({"notify", "10"});
    ASSERT_TRUE(eventually([&] { return global_item_91_writes() == "2"; }));
    // The time comes back from the user's own store.
    EXPECT_THAT(table().second, ::testing::ElementsAre(Entry{1003, 77, 0}));
}

TEST_F(LowBatteryProcessTest, TheAllUsersTimeWinsOverTheUsersOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to write the all-users preferences";
    // The user's store has both devices; the all-users store has only 3005, with a different
    // value.
    cf::Preferences writer(cf::PreferenceLocations::for_current_user());
    writer.set_value("LoBat AlertTime For ID 3005", cf::Value::integer(11), kDomain,
                     cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    writer.set_value("LoBat AlertTime For ID 1003", cf::Value::integer(12), kDomain,
                     cf::UserScope::CurrentUser, cf::HostScope::AnyHost);
    writer.set_value("LoBat AlertTime For ID 3005", cf::Value::integer(21), kDomain, cf::UserScope::AnyUser,
                     cf::HostScope::CurrentHost);
    ASSERT_TRUE(writer.synchronize(kDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
    ASSERT_TRUE(writer.synchronize(kDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost));
    start();
    simctl({"battery", "3005:0:0x4", "1003:0:0x4"});
    simctl({"notify", "10"});
    ASSERT_TRUE(eventually([&] { return global_item_91_writes() == "1"; }));
    // 3005 takes the all-users 21 over the user's 11; 1003 falls back to the user's 12.
    EXPECT_THAT(table().second, ::testing::ElementsAre(Entry{3005, 21, 0}, Entry{1003, 12, 0}));

    // An all-users file that others may write is not believed, and is said to be.
    const fs::path file = writer.file_for(kDomain, cf::UserScope::AnyUser, cf::HostScope::CurrentHost);
    // Writable by anyone, so the agent must ignore the file and report it.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    simctl({"battery", "3005:0:0x4"});
    simctl({"notify", "10"});
    ASSERT_TRUE(eventually([&] { return global_item_91_writes() == "2"; }));
    // With the all-users file ignored, 3005 falls back to the user's 11.
    EXPECT_THAT(table().second, ::testing::ElementsAre(Entry{3005, 11, 0}));
    EXPECT_THAT(agent->output(),
                HasSubstr("TrackDeck Background: the low-battery times of all users are ignored: " +
                          file.string() + " may be written by users other than root\n"));
}

} // namespace
} // namespace corvane::mouse_agent::test
