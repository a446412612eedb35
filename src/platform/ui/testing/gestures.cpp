/*
 * Carries out test gestures the way a user would, and refuses with an Error when a user could not.
 * Each view gesture first goes through reach, which checks the window, the application's
 * user-access check, visibility and a hit test at the middle of the visible part. reach_enabled
 * adds the enabled check for controls. Only then is the gesture handed on, through a window
 * mouse-down, key handling or the view's user_* method, so the code under test sees the same path
 * as a real event. press_key skips the view checks and only asks whether the window takes user
 * input.
 */
#include "platform/ui/testing/gestures.h"

#include "platform/ui/application.h"
#include "platform/ui/errors.h"
#include "platform/ui/internal/utf8.h"
#include "platform/ui/menu.h"
#include "platform/ui/popup_button.h"
#include "platform/ui/slider.h"
#include "platform/ui/tab_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/window.h"

namespace corvane::ui::testing {
namespace {

using base::Error;
using base::Result;
using base::Status;

// Where a click on the view lands, in window coordinates, when the user can reach it.
Result<Point> reach(View& view) {
    // A view outside any window cannot be clicked, so this is reported as not visible.
    Window* window = view.window();
    if (!window)
        return Error(kNotVisible, view.label() + " is in no window");
    // Any error from check_user_access is returned as it is, before any view check runs.
    CORVANE_TRY(window->application().check_user_access(*window));
    const Rect visible = view.visible_rect();
    // An empty visible part fails the same way as a hidden view.
    if (!view.is_visible() || visible.is_empty())
        return Error(kNotVisible, view.label() + " is not visible");
    // Uses the middle of the visible part, not of the frame, so a partly clipped view is clicked
    // inside what shows: a visible rect {10 0 40 20} gives (30, 10) in view coordinates before
    // conversion.
    const Point point = view.convert_to_root({visible.mid_x(), visible.mid_y()});
    View* hit = window->content_view()->hit_test(point);
    // The hit must be the view itself or one of its subviews, so a click landing on a button's
    // inner subview still counts. Any other view on top makes the gesture fail, naming the
    // covering view.
    if (hit != &view && !(hit && hit->is_descendant_of(view)))
        return Error(kNotVisible,
                     view.label() + " is covered by " + (hit ? hit->label() : std::string("nothing")));
    return point;
}

// Runs the same checks as click but sends nothing; the gestures that then call the view's own
// user_* method use it.
Status reach_enabled(View& view) {
    auto point = reach(view);
    CORVANE_TRY(point);
    // Only Control subclasses have an enabled state; other views pass this check.
    if (auto* control = dynamic_cast<Control*>(&view); control && !control->is_enabled())
        return Error(kDisabled, view.label() + " is disabled");
    return {};
}

// The index is -1 when the search found nothing; `what` only shapes the error message.
Status choose_index(PopUpButton& popup, int64_t index, const std::string& what) {
    if (index < 0)
        return Error(kNoSuchItem, popup.label() + " has no item " + what);
    return popup.user_chose(index);
}

} // namespace

Status click(View& view) {
    auto point = reach(view);
    CORVANE_TRY(point);
    if (auto* control = dynamic_cast<Control*>(&view); control && !control->is_enabled())
        return Error(kDisabled, view.label() + " is disabled");
    // The window() is non-null here because reach succeeded. The mouse-down goes through the
    // window's own event routing rather than straight to the view.
    view.window()->send_mouse_down(*point);
    return {};
}

Status choose_menu_item(PopUpButton& popup, std::string_view title) {
    CORVANE_TRY(reach_enabled(popup));
    // Lets the pop-up prepare, as on a real open, before its items are searched.
    popup.user_will_open();
    // Stays -1 when nothing matches, which choose_index turns into kNoSuchItem. When titles
    // repeat, the first non-separator match wins.
    int64_t index = -1;
    // A pull-down's first item is its title, not a choice.
    for (size_t i = popup.pulls_down() ? 1 : 0; i < popup.item_count(); ++i)
        if (!popup.item_at(static_cast<int64_t>(i))->is_separator() &&
            popup.item_at(static_cast<int64_t>(i))->title() == title) {
            index = static_cast<int64_t>(i);
            break;
        }
    return choose_index(popup, index, "titled \"" + std::string(title) + "\"");
}

Status choose_menu_item_with_tag(PopUpButton& popup, int64_t tag) {
    CORVANE_TRY(reach_enabled(popup));
    popup.user_will_open();
    // The search matches on tags, skipping separators and a pull-down's title item; the first
    // match wins.
    int64_t index = -1;
    for (size_t i = popup.pulls_down() ? 1 : 0; i < popup.item_count(); ++i)
        if (!popup.item_at(static_cast<int64_t>(i))->is_separator() &&
            popup.item_at(static_cast<int64_t>(i))->tag() == tag) {
            index = static_cast<int64_t>(i);
            break;
        }
    return choose_index(popup, index, "tagged " + std::to_string(tag));
}

Status choose_menu_item(Menu& menu, std::string_view title) {
    // There is no reach check, because a menu shown on its own has no view to hit-test; only
    // will_open and the title lookup run before user_chose.
    menu.will_open();
    const int64_t index = menu.index_of_item_with_title(title);
    if (index < 0)
        return Error(kNoSuchItem,
                     "menu \"" + menu.title() + "\" has no item titled \"" + std::string(title) + "\"");
    return menu.user_chose(index);
}

Status focus(View& view) {
    CORVANE_TRY(reach_enabled(view));
    // Both a view that refuses first responder and a window that declines the change come back as
    // kDisabled.
    if (!view.accepts_first_responder() || !view.window()->make_first_responder(&view))
        return Error(kDisabled, view.label() + " does not take the focus");
    return {};
}

Status type_text(View& view, std::string_view text) {
    CORVANE_TRY(reach_enabled(view));
    const auto* field = dynamic_cast<TextField*>(&view);
    const auto* text_view = dynamic_cast<TextView*>(&view);
    // Only an editable TextField or TextView takes typing. Other views, and read-only ones, fail
    // before the focus is touched.
    if (!(field && field->is_editable()) && !(text_view && text_view->is_editable()))
        return Error(kDisabled, view.label() + " does not take typing");
    Window& window = *view.window();
    // The field is focused only when needed. Focusing selects the whole text, so typing replaces
    // it; a field that already has the focus keeps its caret and selection.
    if (window.first_responder() != &view)
        CORVANE_TRY(focus(view));
    // Steps by whole UTF-8 characters, so each multi-byte character becomes one key event: for
    // "é!" the offsets are 0, then 2.
    for (size_t offset = 0; offset < text.size(); offset += internal::character_length(text, offset)) {
        const char32_t character = internal::decode(text, offset);
        if (character == U'\n')
            window.handle_key(KeyEvent::of(Key::Return));
        else if (character == U'\t')
            window.handle_key(KeyEvent::of(Key::Tab));
        else
            window.handle_key(KeyEvent::typed(character));
    }
    return {};
}

Status move_slider(Slider& slider, double value) {
    CORVANE_TRY(reach_enabled(slider));
    // The value is passed as it is to user_moved_to.
    slider.user_moved_to(value);
    return {};
}

Status press_key(Window& window, KeyEvent event) {
    // A key press needs only user access to the window, not a reachable view; the window's key
    // handling picks the receiver.
    CORVANE_TRY(window.application().check_user_access(window));
    window.handle_key(event);
    return {};
}

Status press_key(Window& window, Key key, Modifiers modifiers) {
    return press_key(window, KeyEvent::of(key, modifiers));
}

Status choose_tab(TabView& tabs, std::string_view label) {
    CORVANE_TRY(reach_enabled(tabs));
    const int64_t index = tabs.index_of_item_with_label(label);
    if (index < 0)
        return Error(kNoSuchItem, tabs.label() + " has no tab \"" + std::string(label) + "\"");
    return tabs.user_chose(index);
}

// Row and column lookups are left to user_clicked, whose Status is returned unchanged.
Status click_table_cell(TableView& table, int64_t row, std::string_view column) {
    CORVANE_TRY(reach_enabled(table));
    return table.user_clicked(row, column);
}

Status click_link(TextView& view, size_t index) {
    CORVANE_TRY(reach_enabled(view));
    // The link index is checked by user_clicked_link, whose Status is returned unchanged.
    return view.user_clicked_link(index);
}

} // namespace corvane::ui::testing
