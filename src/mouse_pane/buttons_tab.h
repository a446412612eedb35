// The buttons tab's own control: restoring the button settings. The user confirms in the pane's alert
// sheet first; on OK the agent restores the defaults of the buttons (every set) and every tab reloads.
// The device view the tab shows is swapped in by the pane on each device change.
//
// Single-threaded; the button's action starts the alert, whose end calls back into the tab.
#pragma once

#include "platform/ui/button.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::mouse_pane {

// What the agent restores for the button settings.
inline constexpr int16_t kRestoreButtonsSelector = 1;

struct ButtonsTabServices {
    std::function<std::string(std::string_view key)> localize;
    // Shows the alert (message, secondary text, OK title, cancel title); `done` gets its return code (1:
    // OK). Null: nothing is restored.
    std::function<void(const std::string& message, const std::string& info, const std::string& ok,
                       const std::string& cancel, std::function<void(int32_t code)> done)>
        run_alert;
    // The pane's restoreDefaultPrefs: (selector) -> code.
    std::function<int(int16_t selector)> restore_default_prefs;
    std::function<void()> notify_reload;
};

// The restore button, laid out at the bottom right of `tab`; its action is not set.
std::shared_ptr<ui::Button> make_restore_defaults_button(ui::View& tab, const std::string& title);

class TDButtonsTab {
public:
    // Sets the button's action.
    TDButtonsTab(std::shared_ptr<ui::Button> restore_defaults, ButtonsTabServices services);

    void onRestoreDefaults();
    void restoreSheetDidEnd(int32_t return_code);

    [[nodiscard]] const std::shared_ptr<ui::Button>& restoreDefaults() const { return restore_defaults_; }

private:
    std::shared_ptr<ui::Button> restore_defaults_;
    ButtonsTabServices services_;
};

} // namespace corvane::mouse_pane
