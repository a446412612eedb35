// corvane-inputd with the real agent, end to end, without devices: the daemon reads its mice from a FIFO
// script (hot-plug and recorded evdev events) and writes what its virtual device would get to a file.
// The agent starts against a driver with no mice and waits; a mouse plugged in later is the driver's;
// its presses reach the agent (a recording `xdg-open` first on PATH) or the virtual device.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"
#include "platform/cf/preferences.h"
#include "sim_driver.h"
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;

class InputdProcessTest : public AgentProcessFixture {
protected:
    InputdProcessTest() {
        fs::create_directories(opener_folder);
        const fs::path opener = opener_folder / "xdg-open";
        corvane::test::write_text_file(
            opener, "#!/bin/sh\nline=\"$#\"; for argument in \"$@\"; do line=\"$line [$argument]\"; done\n"
                    "printf '%s\\n' \"$line\" >> '" +
                        opened.string() + "'\n");
        fs::permissions(opener, fs::perms::owner_all);
        EXPECT_EQ(mkfifo(script.c_str(), 0600), 0);
        watch_for_changes(root.path());
    }

    void start_inputd() {
        driver = std::make_unique<corvane::test::SimDriver>(
            root.path() / "inputd.log",
            std::vector<std::string>{"--input-script", script.string(), "--uinput-record", record.string()},
            "corvane-inputd");
        ASSERT_TRUE(driver->running()) << driver->failure();
    }
    // Lines into the daemon's script, at once.
    void feed(const std::string& lines) const {
        const int fd = open(script.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
    }
    // This user's preferences: the right button opens `url`, the left clicks (the default set's own).
    static void store_right_button_url(const std::string& url) {
        const auto dict = [](std::initializer_list<std::pair<std::string, cf::Value>> entries) {
            cf::Value value = cf::Value::dictionary();
            for (const auto& [key, entry] : entries)
                value.as_dictionary()->set(key, entry);
            return value;
        };
        const cf::Value response = dict({{"ButtonLabel", cf::Value::string("Site")},
                                         {"Response", dict({{"LaunchURL", cf::Value::string(url)}})}});
        const cf::Value click =
            dict({{"ButtonLabel", cf::Value::string("Click")},
                  {"Response", dict({{"StandardResponse", cf::Value::string("Click")}})}});
        const cf::Value settings = dict(
            {{"ApplicationSetData",
              dict({{"Default",
                     dict({{"ApplicationName", cf::Value::string("Default")},
                           {"ButtonData", dict({{"LeftButton", dict({{"No modifiers", click}})},
                                                {"RightButton", dict({{"No modifiers", response}})}})}})}})},
             {"SystemWideData", dict({{"ChordingSpeedData", cf::Value::integer(300)}})},
             {"PrefVersion", cf::Value::string("4.0.0")}});
        cf::Preferences preferences(cf::PreferenceLocations::for_current_user());
        preferences.set_value("TDPrefData", settings, "com.corvane.trackdeck", cf::UserScope::CurrentUser,
                              cf::HostScope::AnyHost);
        ASSERT_TRUE(preferences.synchronize("com.corvane.trackdeck", cf::UserScope::CurrentUser,
                                            cf::HostScope::AnyHost));
    }
    [[nodiscard]] bool dump_has(const std::string& text) const {
        for (const std::string& line : driver->dump())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    const fs::path opener_folder = root.path() / "opener";
    const fs::path opened = root.path() / "opened";
    const fs::path script = root.path() / "events.fifo";
    const fs::path record = root.path() / "uinput.log";
    corvane::test::ScopedEnv opener_path_env{"PATH", opener_folder.string() + ":/usr/bin:/bin"};
};

TEST_F(InputdProcessTest, AMousePluggedInLaterReachesTheAgentAndTheVirtualDevice) {
    store_right_button_url("http://corvane.example/inputd");
    start_inputd();
    // No mice at all: the daemon serves, the agent starts and becomes active.
    start_agent();
    ASSERT_TRUE(eventually([&] { return client().ask_short(base::fourcc("gbac")) == 1; })) << agent->output();
    EXPECT_TRUE(dump_has("0 mice"));

    feed("add mouse1 vendor=0x046d product=0xc077 unique=usb-1 wheel\n");
    ASSERT_TRUE(eventually([&] { return dump_has("1 mice"); })) << driver->log();

    // The right button opens the URL through the agent.
    feed("mouse1 10.000000 EV_KEY BTN_RIGHT 1\nmouse1 10.000000 EV_SYN SYN_REPORT 0\n"
         "mouse1 10.500000 EV_KEY BTN_RIGHT 0\nmouse1 10.500000 EV_SYN SYN_REPORT 0\n");
    ASSERT_TRUE(eventually([&] { return file_lines(opened).size() == 1; })) << driver->log();
    EXPECT_EQ(file_lines(opened).front(), "1 [http://corvane.example/inputd]");

    // The left button clicks on the virtual device; a wheel notch scrolls.
    feed("mouse1 11.000000 EV_KEY BTN_LEFT 1\nmouse1 11.000000 EV_SYN SYN_REPORT 0\n"
         "mouse1 11.500000 EV_KEY BTN_LEFT 0\nmouse1 11.500000 EV_SYN SYN_REPORT 0\n"
         "mouse1 12.000000 EV_REL REL_WHEEL -1\nmouse1 12.000000 EV_SYN SYN_REPORT 0\n");
    ASSERT_TRUE(eventually([&] { return file_lines(record).size() >= 6; })) << driver->log();
    const auto written = file_lines(record);
    ASSERT_GE(written.size(), 4U);
    EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 4),
              (std::vector<std::string>{"EV_KEY BTN_LEFT 1", "EV_SYN SYN_REPORT 0", "EV_KEY BTN_LEFT 0",
                                        "EV_SYN SYN_REPORT 0"}));
    EXPECT_EQ(written[4].rfind("EV_REL REL_WHEEL -", 0), 0U) << written[4];

    // Unplugged: the driver has no mice again.
    feed("remove mouse1\n");
    ASSERT_TRUE(eventually([&] { return dump_has("0 mice"); })) << driver->log();
    EXPECT_EQ(driver->stop(), 0);
}

} // namespace
} // namespace corvane::mouse_agent::test
