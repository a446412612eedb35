// The menu-bar extra end to end: the agent loads TDMenuExtra.bundle from its resources, its status item
// appears in the scripted status bar beside the scripted menus once a wheel mouse is attached, and the
// person's choices there reach the driver's horizontal-scrolling bit (global item 13) and the settings.
#include "agent_fixture.h"
#include "platform/base/fourcc.h"
#include "platform/cf/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include <fstream>

namespace corvane::mouse_agent::test {
namespace {

namespace fs = std::filesystem;
using base::fourcc;

constexpr char kDomain[] = "com.corvane.trackdeck.prefpane";
constexpr char kWheel[] = "0x400";
constexpr char kPlainIcon[] = "status item icon TDMenuExtraIcon.png";
constexpr char kHorizontalIcon[] = "status item icon TDMenuExtraHoriz.png";

class MenuExtraProcessTest : public AgentProcessFixture {
protected:
    void start() {
        fs::create_directories(menus);
        watch_for_changes(menus);
        start_driver();
        start_agent({"--menus", menus.string()});
        ASSERT_TRUE(eventually([&] { return client().ask_short(fourcc("gbac")) == 1; })) << agent->output();
    }
    [[nodiscard]] std::vector<std::string> shown() const { return file_lines(menus / "shown"); }
    void answer(const std::string& line) const {
        std::ofstream(menus / "status", std::ios::app) << line << "\n";
    }
    // Waits until `shown` has `count` lines; the agent's output when it does not.
    void expect_shown_lines(std::size_t count) {
        EXPECT_TRUE(eventually([&] { return shown().size() >= count; })) << agent->output();
        settle();
        EXPECT_EQ(shown().size(), count) << testing::PrintToString(shown());
    }
    void menu_extra(int16_t visible) {
        ASSERT_EQ(client()
                      .ask(fourcc("tdkx"), fourcc("mnex"), {{fourcc("data"), ae::Descriptor::int16(visible)}})
                      .code(),
                  0);
        settle();
    }
    void hide_menu_extra_preference(cf::Value value) const {
        cf::Preferences writer(cf::PreferenceLocations::for_current_user());
        writer.set_value("keyHideMenuExtra", std::move(value), kDomain, cf::UserScope::CurrentUser,
                         cf::HostScope::AnyHost);
        ASSERT_TRUE(writer.synchronize(kDomain, cf::UserScope::CurrentUser, cf::HostScope::AnyHost));
    }

    const fs::path menus = root.path() / "menus";
};

TEST_F(MenuExtraProcessTest, ShownWithAWheelMouseAndSwitchingHorizontalScrollingTwiceComesBack) {
    start();
    const std::string item_13 = dump_line("global item 13 ");
    // Wanted, but no wheel mouse yet: nothing shows; a mouse without a wheel changes nothing.
    menu_extra(1);
    simctl({"attach", "11", "0x1"});
    settle();
    EXPECT_EQ(shown(), std::vector<std::string>{});

    simctl({"attach", "12", kWheel});
    expect_shown_lines(2);
    EXPECT_EQ(shown(), (std::vector<std::string>{"status item shown", kPlainIcon}));

    answer("choose 1");
    expect_shown_lines(5);
    EXPECT_THAT(shown(),
                testing::ElementsAre(
                    "status item shown", kPlainIcon,
                    "status menu opened: 1 \"Horizontal Scrolling\"; 2 \"Open TrackDeck Preferences...\"",
                    "status answer: choose 1", kHorizontalIcon));
    EXPECT_NE(dump_line("global item 13 "), item_13);

    answer("choose 1");
    expect_shown_lines(8);
    EXPECT_EQ(shown()[5],
              "status menu opened: 1 \"Horizontal Scrolling\" checked; 2 \"Open TrackDeck Preferences...\"");
    EXPECT_EQ(shown()[7], kPlainIcon);
    EXPECT_EQ(dump_line("global item 13 "), item_13);

    // The driver says horizontal scrolling changed, but it did not: the icon is not set again.
    simctl({"notify", "16"});
    settle();
    EXPECT_EQ(shown().size(), 8u);

    // Hidden on request; a choice then has nothing to choose from.
    menu_extra(0);
    expect_shown_lines(9);
    EXPECT_EQ(shown().back(), "status item hidden");
    answer("choose 1");
    expect_shown_lines(10);
    EXPECT_EQ(shown().back(), "status answer: choose 1 (refused: no status item is shown)");
    EXPECT_EQ(dump_line("global item 13 "), item_13);

    // Shown again while the wheel mouse stays; gone when it is detached.
    menu_extra(1);
    expect_shown_lines(12);
    simctl({"detach", "12"});
    expect_shown_lines(13);
    EXPECT_EQ(shown().back(), "status item hidden");
}

TEST_F(MenuExtraProcessTest, TheUsersChoiceToHideItHoldsUntilThePaneAsksForIt) {
    struct Case {
        const char* name;
        cf::Value value;
        bool shown_at_start;
    };
    const Case cases[] = {
        {"true", cf::Value::boolean(true), false},
        {"false", cf::Value::boolean(false), true},
        {"not a boolean", cf::Value::string("yes"), true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        hide_menu_extra_preference(item.value);
        fs::remove_all(menus);
        start();
        simctl({"attach", "12", kWheel});
        settle();
        EXPECT_EQ(shown().size(), item.shown_at_start ? 2u : 0u);
        menu_extra(1);
        EXPECT_EQ(shown(), (std::vector<std::string>{"status item shown", kPlainIcon}));
        agent->send_signal(SIGTERM);
        EXPECT_EQ(agent->wait_exit(), 0);
        agent.reset();
        driver.reset();
    }
}

TEST_F(MenuExtraProcessTest, ThePreferencesItemOpensTheMousePaneInTheSettingsHost) {
    // A settings host in the agent's installed tree that writes down how it was started.
    const fs::path prefix = root.root() / "usr";
    const fs::path pane = prefix / "lib/corvane/TrackDeck.prefPane";
    const fs::path started = root.path() / "settings-started";
    fs::create_directories(pane);
    fs::create_directories(prefix / "bin");
    const fs::path settings = prefix / "bin/corvane-settings";
    // Only shell built-ins: the test's PATH holds no programs. The second file says the first is whole.
    std::ofstream(settings) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << started.string() << "'\n: > '"
                            << started.string() << ".done'\n";
    fs::permissions(settings, fs::perms::owner_all);
    watch_for_changes(root.path());

    start();
    simctl({"attach", "12", kWheel});
    expect_shown_lines(2);
    answer("choose 2");
    ASSERT_TRUE(eventually([&] { return fs::exists(started.string() + ".done"); })) << agent->output();
    EXPECT_EQ(file_lines(started), (std::vector<std::string>{"--pane", "TrackDeck", pane.string()}));
}

} // namespace
} // namespace corvane::mouse_agent::test
