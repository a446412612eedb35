// The buttons tab's restore button: the agent restores the button settings only after the user confirms.
#include "mouse_pane/buttons_tab.h"

#include <gtest/gtest.h>

namespace corvane::mouse_pane {
namespace {

TEST(ButtonsTab, RestoreDefaultsAsksFirstAndRestoresOnlyOnOK) {
    ui::View tab{ui::Rect{0, 0, 575, 350}};
    std::vector<std::string> alerts;
    // Holds the completion that the tab hands to run_alert. Nothing after the alert runs until the
    // test calls it with the user's choice, so the restore can be checked both before and after
    // the answer.
    std::function<void(int32_t)> answer;
    std::vector<int16_t> restored;
    int reloads = 0;
    ButtonsTabServices services;
    // Returning the key unchanged means the alert's four strings arrive as the localization keys
    // the tab asked for, which is what the expected alert text spells out.
    services.localize = [](std::string_view key) { return std::string(key); };
    services.run_alert = [&](const std::string& message, const std::string& info, const std::string& ok,
                             const std::string& cancel, std::function<void(int32_t)> done) {
        alerts.push_back(message + "|" + info + "|" + ok + "|" + cancel);
        answer = std::move(done);
    };
    services.restore_default_prefs = [&](int16_t selector) {
        restored.push_back(selector);
        return 0;
    };
    services.notify_reload = [&] { ++reloads; };
    TDButtonsTab buttons(make_restore_defaults_button(tab, "Restore Defaults"), services);

    ASSERT_TRUE(buttons.restoreDefaults()->perform_click());
    EXPECT_EQ(alerts,
              std::vector<std::string>{"keyRestoreDefaultMessage|keyRestoreDefaultInfo|keyRestoreDefaultOK|"
                                       "keyRestoreDefaultCancel"});
    EXPECT_TRUE(restored.empty()) << "nothing before the answer";
    // An answer of 0 is taken as Cancel: the tab neither restores the settings nor asks for a
    // reload.
    answer(0);
    EXPECT_TRUE(restored.empty());
    EXPECT_EQ(reloads, 0);

    // The second click replaces `answer` with the completion from the new alert, so the next call
    // answers this alert and not the first.
    ASSERT_TRUE(buttons.restoreDefaults()->perform_click());
    // An answer of 1 confirms: the restore runs once with kRestoreButtonsSelector, and only then
    // does the reload notice follow.
    answer(1);
    EXPECT_EQ(restored, std::vector<int16_t>{kRestoreButtonsSelector});
    EXPECT_EQ(reloads, 1);
}

} // namespace
} // namespace corvane::mouse_pane
