/*
 * Builds and runs the app-set controls: a pop-up of the driver's app sets, a pull-down for adding
 * one, and a remove button. The pop-up and the remove button's state are rebuilt from driver
 * queries on construction and on onReload; the add menu is rebuilt from the running,
 * non-background processes each time it opens. Every change goes through change_and_reload, which
 * bounds the names, makes the set the edited one and asks for a reload. Open-panel and alert
 * results return through openSheetDidEnd and alertSheetDidEnd.
 */
#include "mouse_pane/appsets_view.h"

#include "driverapi/app_names.h"
#include "platform/ae/process_manager.h"
#include "platform/base/macroman.h"

#include <filesystem>

namespace corvane::mouse_pane {

namespace {

// Items are added under this title first: adding by title would drop an earlier item of the same title.
constexpr char kPlaceholderTitle[] = "___New Menu Item___";

template <typename T>
std::shared_ptr<T> named(std::shared_ptr<T> view, const char* name) {
    view->set_name(name);
    return view;
}

// Returns the new item so the caller can set its action and represented object.
ui::MenuItem& add_titled(ui::Menu& menu, const std::string& title, int64_t tag) {
    ui::MenuItem& item = menu.add_item_with_title(kPlaceholderTitle, tag);
    item.set_title(title);
    return item;
}

} // namespace

// Label and app name are each cut to their own byte limit.
AppsetName bounded_appset_name(std::string_view label, std::string_view appname) {
    return {std::string(base::utf8::bounded_prefix(label, kAppsetLabelMaxBytes)),
            std::string(base::utf8::bounded_prefix(appname, kAppsetNameMaxBytes))};
}

std::vector<std::string> running_application_names(ae::ProcessSource& processes) {
    std::vector<std::string> names;
    const ae::ProcessManager manager(processes);
    // The walk starts from kNoProcess and follows get_next_process until it yields none; a process
    // whose information cannot be read is skipped without ending the walk.
    auto psn = manager.get_next_process(ae::kNoProcess);
    while (psn) {
        // The same reading of the same source as the agent's front-application check.
        if (const auto info = manager.get_process_information(*psn); info && !info->background_only())
            names.push_back(driverapi::app_name_for_driver(info->name));
        psn = manager.get_next_process(*psn);
    }
    return names;
}

// Set i sits under tag i + 1 in the pop-up, so the result is a tag; the last match wins and no
// match gives 0, the default item. Example: names A, B, A with A edited give 3.
int64_t selected_appset_index(const std::vector<AppsetName>& sets, std::string_view edited_appname) {
    int64_t selected = 0;
    for (std::size_t i = 0; i < sets.size(); ++i)
        if (sets[i].appname == edited_appname)
            selected = static_cast<int64_t>(i) + 1;
    return selected;
}

AppsetsControls make_appsets_controls(ui::View& view,
                                      const std::function<std::string(std::string_view)>& localize) {
    const double width = view.frame().width;
    const double top = view.frame().height - 36;
    AppsetsControls c;
    c.appsetsList =
        named(std::make_shared<ui::PopUpButton>(ui::Rect{10, top, width - 260, 26}), "appsetsList");
    c.addButton =
        named(std::make_shared<ui::PopUpButton>(ui::Rect{width - 240, top, 130, 26}, ui::PopUpKind::PullDown),
              "addButton");
    // The first item is the pull-down's title; because selection does not alter state, picking an
    // entry leaves that title showing.
    c.addButton->add_item_with_title(localize("keyAddAppsetTitle"));
    c.addButton->set_alters_state_of_selected_item(false);
    c.removeButton =
        named(std::make_shared<ui::Button>(ui::Rect{width - 100, top, 90, 26}, ui::ButtonType::Push,
                                           localize("keyRemoveAppsetTitle")),
              "removeButton");
    for (const ui::ViewPointer& control :
         std::initializer_list<ui::ViewPointer>{c.appsetsList, c.addButton, c.removeButton})
        (void)view.add_subview(control);
    return c;
}

TDAppsetsView::TDAppsetsView(AppsetsControls controls, AppsetsServices services)
    : controls_(std::move(controls)), services_(std::move(services)) {
    // The add menu is rebuilt as it opens, so the running applications it lists are current.
    controls_.addButton->menu().set_on_will_open([this](ui::Menu&) { buildAddAppsetMenu(); });
    controls_.removeButton->set_action([this](ui::ActionSender&) { onRemove(); }, "onRemove:");
    buildAppsetsMenu();
    updateRemoveButtonState();
}

void TDAppsetsView::buildAppsetsMenu() {
    ui::PopUpButton& list = *controls_.appsetsList;
    list.remove_all_items();
    const auto switch_action = [this](ui::ActionSender& sender) {
        handleSwitchAppset(static_cast<const ui::MenuItem&>(sender));
    };
    ui::Menu& menu = list.menu();
    add_titled(menu, services_.localize("keyDefaultSetName"), 0)
        .set_action(switch_action, "handleSwitchAppset:");
    menu.add_separator();

    std::string edited_label;
    std::string edited_name;
    // Without the edited set, the menu holds only the default item and selects it.
    if (services_.driver->driverQueryEditApp(edited_label, edited_name) != 1) {
        list.select_item_with_tag(0);
        return;
    }
    std::vector<AppsetName> sets;
    // Driver indexes start at 1 and run until the first one that does not answer 1; each index
    // becomes its item's tag, and its app name the represented object that handleSwitchAppset
    // reads.
    for (int16_t index = 1; index < INT16_MAX; ++index) {
        AppsetName set;
        if (services_.driver->driverGetAppName(index, set.label, set.appname) != 1)
            break;
        ui::MenuItem& item = add_titled(menu, set.label, index);
        item.set_represented_object(set.appname);
        item.set_action(switch_action, "handleSwitchAppset:");
        sets.push_back(std::move(set));
    }
    list.select_item_with_tag(selected_appset_index(sets, edited_name));
}

void TDAppsetsView::buildAddAppsetMenu() {
    ui::Menu& menu = controls_.addButton->menu();
    // The title item is kept by its text, since removing all items removes it too.
    const ui::MenuItem* first = menu.item_at(0);
    const std::string title = first != nullptr ? first->title() : std::string();
    menu.remove_all_items();
    menu.add_item_with_title(title);
    const auto add_action = [this](ui::ActionSender& sender) {
        onAdd(static_cast<const ui::MenuItem&>(sender));
    };
    if (services_.processes != nullptr) {
        // Running applications get tags from 1; the browse item gets 0, which onAdd reads as a
        // request for the open panel.
        int64_t tag = 1;
        for (const std::string& name : running_application_names(*services_.processes))
            add_titled(menu, name, tag++).set_action(add_action, "onAdd:");
    }
    menu.add_separator();
    add_titled(menu, services_.localize("keyAddAppsetBrowseName"), 0).set_action(add_action, "onAdd:");
    controls_.addButton->select_item_at(0);
}

void TDAppsetsView::onAdd(const ui::MenuItem& item) {
    // Resets the pull-down to its title item before acting.
    controls_.addButton->select_item_at(0);
    if (item.tag() != 0) {
        // The menu title serves as both label and app name.
        change_and_reload(item.title(), item.title());
        return;
    }
    if (!services_.run_open_panel)
        return;
    services_.run_open_panel(
        services_.applications_folder,
        [this](int32_t code, const std::vector<std::string>& paths) { openSheetDidEnd(code, paths); });
}

void TDAppsetsView::openSheetDidEnd(int32_t return_code, const std::vector<std::string>& paths) {
    // Only code 1 with at least one path counts; the first path's stem names the set, so a chosen
    // /x/Name.app gives Name.
    if (return_code != 1 || paths.empty())
        return;
    const std::string name = std::filesystem::path(paths.front()).stem().string();
    if (name.empty())
        return;
    change_and_reload(name, name);
}

void TDAppsetsView::change_and_reload(std::string_view label, std::string_view appname) {
    const AppsetName set = bounded_appset_name(label, appname);
    // The edited set changes before the reload so the reload sees the new one.
    services_.change_current_edit_app(set.label, set.appname);
    services_.notify_reload();
}

void TDAppsetsView::handleSwitchAppset(const ui::MenuItem& item) {
    // Only set items carry an app name; the default item has none and switches to
    // kDefaultAppsetName.
    if (const auto* appname = item.represented_as<std::string>(); appname != nullptr)
        change_and_reload(item.title(), *appname);
    else
        change_and_reload(kDefaultAppsetName, kDefaultAppsetName);
}

void TDAppsetsView::updateRemoveButtonState() {
    AppsetName default_set;
    AppsetName edited;
    PaneDriver& driver = *services_.driver;
    // Enabled only when both queries answer 1 and the edited set's app name differs from that of
    // index 0.
    const bool enabled = driver.driverGetAppName(0, default_set.label, default_set.appname) == 1 &&
                         driver.driverQueryEditApp(edited.label, edited.appname) == 1 &&
                         edited.appname != default_set.appname;
    controls_.removeButton->set_enabled(enabled);
}

void TDAppsetsView::onRemove() {
    AppsetName edited;
    if (!services_.run_alert || services_.driver->driverQueryEditApp(edited.label, edited.appname) != 1)
        return;
    std::string info = services_.localize("keyRemoveAlertSecondaryText");
    // Only the first %@ is replaced by the edited label.
    if (const auto at = info.find("%@"); at != std::string::npos)
        info.replace(at, 2, edited.label);
    services_.run_alert(services_.localize("keyRemoveAlertText"), info,
                        services_.localize("keyRemoveAlertOK"),
                        [this](int32_t code) { alertSheetDidEnd(code); });
}

void TDAppsetsView::alertSheetDidEnd(int32_t return_code) {
    AppsetName edited;
    AppsetName default_set;
    PaneDriver& driver = *services_.driver;
    // The edited set is read again when the alert ends, rather than taken from when it opened.
    if (return_code != 1 || driver.driverQueryEditApp(edited.label, edited.appname) != 1)
        return;
    // The default set cannot go; the driver would refuse it anyway.
    if (driver.driverGetAppName(0, default_set.label, default_set.appname) == 1 &&
        edited.appname == default_set.appname)
        return;
    // Editing moves to the default set before the delete, so the edited set is never the removed
    // one; when index 0 cannot be read the delete still proceeds, and its result is ignored.
    services_.change_current_edit_app(kDefaultAppsetName, kDefaultAppsetName);
    driver.driverDeleteAppName(edited.appname);
    services_.notify_reload();
}

void TDAppsetsView::onReload() {
    buildAppsetsMenu();
    updateRemoveButtonState();
}

} // namespace corvane::mouse_pane
