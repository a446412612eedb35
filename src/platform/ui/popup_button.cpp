/*
 * Wraps a shared Menu as a pop-up or pull-down control. The menu holds the items, and the control
 * keeps its selection only as a weak pointer to one item, looking up the index when asked. Every
 * item change goes through the menu and then requests a redraw. Selection changes all pass through
 * select_item_at, which moves the On state between items when alters_state_ is set. User input
 * arrives through user_will_open and user_chose, which check the request, select the item and then
 * fire an action.
 */
#include "platform/ui/popup_button.h"

#include "platform/ui/errors.h"
#include "platform/ui/internal/drawing.h"

namespace corvane::ui {

// The menu starts empty rather than null, so every method can dereference menu_ without a check.
PopUpButton::PopUpButton(Rect frame, PopUpKind kind)
    : Control(frame), kind_(kind), menu_(std::make_shared<Menu>()), alters_state_(kind == PopUpKind::PopUp) {}

void PopUpButton::set_kind(PopUpKind kind) {
    kind_ = kind;
    // Resetting from the kind discards any earlier set_alters_state_of_selected_item choice.
    alters_state_ = kind == PopUpKind::PopUp;
    set_needs_display();
}

void PopUpButton::set_menu(MenuPointer menu) {
    // The selection is cleared, and the new menu's item states are left as they are.
    menu_ = menu ? std::move(menu) : std::make_shared<Menu>();
    selected_.reset();
    set_needs_display();
}

void PopUpButton::selected_first_if_none() {
    if (kind_ == PopUpKind::PopUp && !selected_item() && !menu_->empty())
        select_item_at(0);
}

MenuItem& PopUpButton::add_item_with_title(std::string title) {
    // Removing a same-titled item first keeps titles unique; the removal status is ignored because
    // the index comes from the lookup just before it.
    if (const int64_t existing = menu_->index_of_item_with_title(title); existing >= 0)
        (void)menu_->remove_item_at(existing);
    MenuItem& item = menu_->add_item_with_title(std::move(title));
    // Runs after the add, so in a pop-up that had no selection and an empty menu, the new item at
    // index 0 becomes selected.
    selected_first_if_none();
    set_needs_display();
    return item;
}

void PopUpButton::add_items_with_titles(const std::vector<std::string>& titles) {
    for (const auto& title : titles)
        add_item_with_title(title);
}

MenuItem& PopUpButton::insert_item_with_title(std::string title, int64_t index) {
    if (const int64_t existing = menu_->index_of_item_with_title(title); existing >= 0)
        (void)menu_->remove_item_at(existing);
    auto item = std::make_shared<MenuItem>(std::move(title));
    (void)menu_->insert_item(item, std::max<int64_t>(0, index));
    selected_first_if_none();
    set_needs_display();
    return *item;
}

void PopUpButton::remove_all_items() {
    menu_->remove_all_items();
    selected_.reset();
    set_needs_display();
}

base::Status PopUpButton::remove_item_at(int64_t index) {
    CORVANE_TRY(menu_->remove_item_at(index));
    set_needs_display();
    return {};
}

MenuItem* PopUpButton::last_item() const {
    return menu_->empty() ? nullptr : menu_->items().back().get();
}

std::vector<std::string> PopUpButton::item_titles() const {
    std::vector<std::string> titles;
    for (const auto& item : menu_->items())
        titles.push_back(item->title());
    return titles;
}

int64_t PopUpButton::index_of_selected_item() const {
    // The index is recomputed from the item each time, so it follows the item: an item selected at
    // 2 moves to 3 after an insert at 0. No selection or an expired pointer gives -1.
    auto item = selected_.lock();
    return item ? menu_->index_of_item(item.get()) : -1;
}

MenuItem* PopUpButton::selected_item() const {
    return menu_->item_at(index_of_selected_item());
}

std::string PopUpButton::title_of_selected_item() const {
    const MenuItem* item = selected_item();
    return item ? item->title() : std::string();
}

void PopUpButton::select_item_at(int64_t index) {
    MenuItem* item = menu_->item_at(index);
    // With alters_state_, the previous item is turned Off even when deselecting (item null), and
    // selecting the already selected item leaves it On.
    if (alters_state_) {
        if (MenuItem* previous = selected_item(); previous && previous != item)
            previous->set_state(ControlState::Off);
        if (item)
            item->set_state(ControlState::On);
    }
    // weak_from_this is empty unless the item is owned by a shared_ptr; holding it weakly means
    // the control never keeps a removed item alive.
    selected_ = item ? item->weak_from_this() : std::weak_ptr<MenuItem>();
    set_needs_display();
}

void PopUpButton::select_item(const MenuItem* item) {
    select_item_at(item ? menu_->index_of_item(item) : -1);
}

bool PopUpButton::select_item_with_tag(int64_t tag) {
    const int64_t index = menu_->index_of_item_with_tag(tag);
    select_item_at(index);
    return index >= 0;
}

bool PopUpButton::select_item_with_title(std::string_view title) {
    const int64_t index = menu_->index_of_item_with_title(title);
    select_item_at(index);
    return index >= 0;
}

void PopUpButton::set_uses_item_from_menu(bool value) {
    uses_item_from_menu_ = value;
    set_needs_display();
}

void PopUpButton::set_face_title(std::string title) {
    face_title_ = std::move(title);
    set_needs_display();
}

std::string PopUpButton::face_title() const {
    // A custom face title wins for both kinds. Otherwise a pull-down shows item 0 and a pop-up
    // shows its selection, each giving an empty string when there is no such item.
    if (!uses_item_from_menu_)
        return face_title_;
    if (kind_ == PopUpKind::PullDown) {
        const MenuItem* first = menu_->item_at(0);
        return first ? first->title() : std::string();
    }
    return title_of_selected_item();
}

void PopUpButton::user_will_open() {
    // The strong reference keeps the control alive if the will-open callback drops its owner's
    // last reference; shared_from_this requires the control to be held by a shared_ptr.
    auto keep = shared_from_this();
    menu_->will_open();
}

base::Status PopUpButton::user_chose(int64_t index) {
    MenuItem* item = menu_->item_at(index);
    // The checks run in this order, so an out-of-range index reports kNoSuchItem even on a
    // disabled control.
    if (!item)
        return base::Error(kNoSuchItem, label() + " has no item " + std::to_string(index));
    if (!is_enabled())
        return base::Error(kDisabled, label() + " is disabled");
    if (kind_ == PopUpKind::PullDown && index == 0)
        return base::Error(kDisabled, label() + ": a pull-down's first item is its title");
    if (!menu_->is_item_enabled(*item) || item->is_hidden() || item->submenu())
        return base::Error(kDisabled, label() + ": item \"" + item->title() + "\" cannot be chosen");
    // These references keep the control and the item alive through the action, which may rebuild
    // the menu or release the control.
    auto keep_control = shared_from_this();
    auto keep_item = item->shared_from_this();
    select_item_at(index);
    if (item->action().function) {
        // The callable is copied so it survives if the call replaces the item's action.
        Action function = item->action().function;
        function(*item);
    } else {
        send_action();
    }
    return {};
}

void PopUpButton::mouse_down(const MouseEvent&) {
    if (is_enabled())
        user_will_open();
}

void PopUpButton::draw(DrawContext& context) {
    Painter& painter = context.painter;
    const Rect area = bounds();
    internal::draw_bezel(painter, area, is_enabled());
    const TextStyle style{font(), is_enabled() ? Color::control_text() : Color::disabled_control_text(),
                          false};
    // The title box starts 8 in and is 26 narrower, leaving room for the arrows: a 100-wide button
    // gives 74, and anything under 26 wide clamps to 0.
    internal::draw_line_centered(painter, context.metrics, face_title(),
                                 {area.x + 8, area.y, std::max(0.0, area.width - 26), area.height}, style,
                                 TextAlignment::Left);
    // The arrows: one down-pointing for a pull-down, a pair for a pop-up.
    const double x = area.max_x() - 13;
    const double y = area.mid_y();
    Path arrows;
    // A pull-down gets one triangle with its base at y+2 and its tip at y-3. A pop-up gets two
    // triangles whose bases sit 1.5 either side of the middle and whose tips reach y+5 and y-5.
    // Both are centred 13 in from the right edge.
    if (kind_ == PopUpKind::PullDown) {
        arrows.move_to({x - 4, y + 2});
        arrows.line_to({x + 4, y + 2});
        arrows.line_to({x, y - 3});
        arrows.close();
    } else {
        arrows.move_to({x - 3, y + 1.5});
        arrows.line_to({x + 3, y + 1.5});
        arrows.line_to({x, y + 5});
        arrows.close();
        arrows.move_to({x - 3, y - 1.5});
        arrows.line_to({x + 3, y - 1.5});
        arrows.line_to({x, y - 5});
        arrows.close();
    }
    painter.fill_path(arrows, style.color);
}

} // namespace corvane::ui
