// Gestures for tests: what a user does, delivered the way the window would deliver it. Each gesture
// first checks that the user could do it, and answers why not otherwise:
//   kBlocked     the window has a sheet, or a modal dialog keeps the user from it
//   kNotVisible  the window is not on screen; the view is hidden, moved off, outside its superview, or
//                covered by another view at the point clicked
//   kDisabled    the control (or menu item) does not take the action, or the view does not take typing
//   kNoSuchItem  no menu item, tab, row, column or link of that title, tag or index
// A click lands at the middle of the view's visible part and goes to the front-most view there.
//
// `type_text` gives the view the focus when it does not have it (which selects a field's whole text, as
// tabbing into it does), then types each character as a key press ("\n" is Return, "\t" is Tab).
#pragma once

#include "platform/base/result.h"
#include "platform/ui/events.h"

#include <cstdint>
#include <string_view>

namespace corvane::ui {
class Menu;
class PopUpButton;
class Slider;
class TabView;
class TableView;
class TextView;
class View;
class Window;
} // namespace corvane::ui

namespace corvane::ui::testing {

base::Status click(View& view);
base::Status choose_menu_item(PopUpButton& popup, std::string_view title);
base::Status choose_menu_item_with_tag(PopUpButton& popup, int64_t tag);
// A menu shown on its own (a context or status menu).
base::Status choose_menu_item(Menu& menu, std::string_view title);
base::Status type_text(View& view, std::string_view text);
base::Status move_slider(Slider& slider, double value);
base::Status focus(View& view);
base::Status press_key(Window& window, KeyEvent event);
base::Status press_key(Window& window, Key key, Modifiers modifiers = Modifiers::None);
base::Status choose_tab(TabView& tabs, std::string_view label);
// An empty column clicks the row outside any column.
base::Status click_table_cell(TableView& table, int64_t row, std::string_view column = {});
base::Status click_link(TextView& view, size_t index);

} // namespace corvane::ui::testing
