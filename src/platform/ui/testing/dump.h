// Text dumps of view trees, windows and menus, for readable and strong assertions in tests.
//
//   View "content" {0 0 420 126}
//     ImageView "displayIcon" {20 46 64 64} image="AlertIcon"
//     Button "okButton" {306 12 100 32} push title="OK" key=Return action=onOK:
//     Button "cancelButton" {-14796 12 96 32} push title="Cancel" key=Escape action=onCancel: moved-off
//
// Menus, one item per line, submenus indented; a pop-up's selected item is marked with ">":
//
//   > [x] "Default" tag=0 action=handleSwitchAppset:
//     ---
//     [ ] "Mail" tag=1 object="Mail" disabled
#pragma once

#include <string>
#include <vector>

namespace corvane::ui {
class Menu;
class PopUpButton;
class View;
class Window;
} // namespace corvane::ui

namespace corvane::ui::testing {

struct DumpOptions {
    bool frames = true;
    // Leaves out views that are not visible (hidden or moved off), with their subviews.
    bool visible_only = false;
};

std::string dump_view_tree(const View& view, const DumpOptions& options = {});
// A first line with the window's class, title, frame and presentation, then its content view.
std::string dump_window(const Window& window, const DumpOptions& options = {});
std::string dump_menu(const Menu& menu);
// The face and the menu, with the selected item marked.
std::string dump_popup(const PopUpButton& popup);
// The display list of a window (see RecordingPainter::lines).
std::vector<std::string> display_list(Window& window);

} // namespace corvane::ui::testing
