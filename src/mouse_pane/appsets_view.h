// The application-set selector: a pop-up of the driver's sets (the default set first, then each
// application set by its label), a pull-down that adds a set for a running application or for one chosen
// in the open panel, and a button that removes the set being edited after the user confirms.
//
// Labels and application names are the UTF-8 bytes the agent reports for the frontmost application
// (running_application_names); they are cut to the driver's 31 and 127 bytes without splitting a
// character before they are sent. Two sets bound to one application all appear; the last of them is
// the one shown as edited.
//
// A failed driver read leaves the list as the failure found it (only the default item). Single-threaded;
// the controls' actions call the view, and the sheet runners call back into it when they end.
#pragma once

#include "mouse_pane/pane_driver.h"
#include "platform/ae/process_source.h"
#include "platform/ui/button.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/view.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

inline constexpr std::size_t kAppsetLabelMaxBytes = 31;
inline constexpr std::size_t kAppsetNameMaxBytes = 127;
// Label and application name that select the default set.
inline constexpr char kDefaultAppsetName[] = "Default";

struct AppsetName {
    std::string label;
    std::string appname;
    friend bool operator==(const AppsetName&, const AppsetName&) = default;
};

// Both cut to the driver's bounds on a character boundary.
AppsetName bounded_appset_name(std::string_view label, std::string_view appname);

// The names of the running applications that can come to the front, in launch order, exactly as the
// agent's front-application tracking reports them. An unreadable process list gives none.
std::vector<std::string> running_application_names(ae::ProcessSource& processes);

// The index (1, 2, ...) of the last set bound to `edited_appname`; 0 (the default set) when none is.
// `sets[0]` stands for set 1.
int64_t selected_appset_index(const std::vector<AppsetName>& sets, std::string_view edited_appname);

// The view's controls; the view borrows them.
struct AppsetsControls {
    std::shared_ptr<ui::PopUpButton> addButton; // pull-down; its first item is its fixed title
    std::shared_ptr<ui::PopUpButton> appsetsList;
    std::shared_ptr<ui::Button> removeButton;
};

// The controls laid out along the top of `view`, titles through `localize`; actions are not set.
AppsetsControls make_appsets_controls(ui::View& view,
                                      const std::function<std::string(std::string_view)>& localize);

// What the view needs of the pane.
struct AppsetsServices {
    PaneDriver* driver = nullptr;
    std::function<std::string(std::string_view key)> localize;
    // The pane's changeCurrentEditApp: remembers the set and selects it in the driver.
    std::function<void(const std::string& label, const std::string& appname)> change_current_edit_app;
    std::function<void()> notify_reload;
    // Null: the add menu lists no running applications.
    ae::ProcessSource* processes = nullptr;
    // Runs the file-open sheet (no type filter) starting in `directory`; `done` gets the return code and
    // the chosen paths. Null: browsing does nothing.
    std::function<void(const std::string& directory,
                       std::function<void(int32_t code, const std::vector<std::string>& paths)> done)>
        run_open_panel;
    // The folder browsing starts in: the local applications folder, or the home folder when there is none.
    std::string applications_folder;
    // Shows the removal alert; `done` gets its return code (1: OK). Null: nothing is removed.
    std::function<void(const std::string& message, const std::string& info, const std::string& ok,
                       std::function<void(int32_t code)> done)>
        run_alert;
};

class TDAppsetsView {
public:
    // awakeFromNib: sets the actions, builds the list and the remove button's state.
    TDAppsetsView(AppsetsControls controls, AppsetsServices services);

    void buildAppsetsMenu();
    // Just before the add menu opens.
    void buildAddAppsetMenu();
    void updateRemoveButtonState();
    // An add-menu item was chosen.
    void onAdd(const ui::MenuItem& item);
    void openSheetDidEnd(int32_t return_code, const std::vector<std::string>& paths);
    void onRemove();
    void alertSheetDidEnd(int32_t return_code);
    void handleSwitchAppset(const ui::MenuItem& item);
    // The reload notification.
    void onReload();

    [[nodiscard]] const AppsetsControls& controls() const { return controls_; }

private:
    void change_and_reload(std::string_view label, std::string_view appname);

    AppsetsControls controls_;
    AppsetsServices services_;
};

} // namespace corvane::mouse_pane
