// Pop-up buttons and pull-downs over a menu.
//
// A pop-up shows one item on its face and keeps one selected item (or none: `select_item_at(-1)`, or a
// tag or title that no item has, leaves it deselected). Adding items to a pop-up that has no selection
// selects the first, and choosing or selecting an item moves the check mark to it, as the platform's
// pop-ups do; `set_alters_state_of_selected_item(false)` stops the latter. A pull-down uses its first item
// as its title: that item never appears in the opened menu and cannot be chosen.
//
// The face shows the selected item's title (a pull-down: its first item's), unless the control does not
// take its face from the menu (`set_uses_item_from_menu(false)`): it then shows `face_title`, which may be
// any text, also one that is not the selected item's.
//
// `add_item_with_title` behaves as the platform's: an item of the same title is removed first, so two
// items of one title need the item added under another title and retitled (or `Menu::add_item_with_title`).
//
// Callbacks: only `user_will_open` (the menu's will-open callback) and `user_chose` (the chosen item's
// action, or the control's own when the item has none, with the control as sender) call anything.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/menu.h"

#include <string>
#include <vector>

namespace corvane::ui {

enum class PopUpKind { PopUp, PullDown };

class PopUpButton : public Control {
public:
    explicit PopUpButton(Rect frame = {}, PopUpKind kind = PopUpKind::PopUp);

    [[nodiscard]] std::string_view class_name() const override { return "PopUpButton"; }

    [[nodiscard]] PopUpKind kind() const { return kind_; }
    [[nodiscard]] bool pulls_down() const { return kind_ == PopUpKind::PullDown; }
    void set_kind(PopUpKind kind);
    [[nodiscard]] Menu& menu() const { return *menu_; }
    [[nodiscard]] const MenuPointer& menu_pointer() const { return menu_; }
    // Replaces the menu (null gives an empty one); nothing is selected afterwards.
    void set_menu(MenuPointer menu);

    // Items.
    MenuItem& add_item_with_title(std::string title);
    void add_items_with_titles(const std::vector<std::string>& titles);
    MenuItem& insert_item_with_title(std::string title, int64_t index);
    void remove_all_items();
    // kParamErr when out of range.
    base::Status remove_item_at(int64_t index);
    [[nodiscard]] size_t item_count() const { return menu_->size(); }
    [[nodiscard]] MenuItem* item_at(int64_t index) const { return menu_->item_at(index); }
    [[nodiscard]] MenuItem* last_item() const;
    [[nodiscard]] std::vector<std::string> item_titles() const;
    [[nodiscard]] int64_t index_of_item_with_title(std::string_view title) const {
        return menu_->index_of_item_with_title(title);
    }
    [[nodiscard]] int64_t index_of_item_with_tag(int64_t tag) const {
        return menu_->index_of_item_with_tag(tag);
    }

    // Selection.
    [[nodiscard]] int64_t index_of_selected_item() const;
    [[nodiscard]] MenuItem* selected_item() const;
    [[nodiscard]] std::string title_of_selected_item() const;
    // -1 or an index out of range deselects.
    void select_item_at(int64_t index);
    void select_item(const MenuItem* item);
    // Answers whether an item matched; with none the pop-up is left deselected.
    bool select_item_with_tag(int64_t tag);
    bool select_item_with_title(std::string_view title);
    [[nodiscard]] bool alters_state_of_selected_item() const { return alters_state_; }
    void set_alters_state_of_selected_item(bool value) { alters_state_ = value; }

    // The face.
    [[nodiscard]] bool uses_item_from_menu() const { return uses_item_from_menu_; }
    void set_uses_item_from_menu(bool value);
    void set_face_title(std::string title);
    // What the face shows now.
    [[nodiscard]] std::string face_title() const;

    // The user is opening the menu: its will-open callback runs (the owner may rebuild it there).
    void user_will_open();
    // The user chose item `index`: it is selected, then its action (or the control's) is sent.
    // kNoSuchItem out of range; kDisabled for a disabled control, a disabled, hidden or separator item,
    // a submenu item, or a pull-down's title item.
    base::Status user_chose(int64_t index);

    [[nodiscard]] int64_t int_value() const override { return index_of_selected_item(); }
    void set_int_value(int64_t value) override { select_item_at(value); }
    [[nodiscard]] std::string string_value() const override { return title_of_selected_item(); }
    void set_string_value(std::string value) override { select_item_with_title(value); }
    [[nodiscard]] double double_value() const override { return static_cast<double>(int_value()); }

    [[nodiscard]] bool accepts_first_responder() const override { return full_keyboard_access(); }
    // A click opens the menu (the will-open moment); choosing is `user_chose`.
    void mouse_down(const MouseEvent& event) override;
    void draw(DrawContext& context) override;

private:
    void selected_first_if_none();

    PopUpKind kind_;
    MenuPointer menu_;
    std::weak_ptr<MenuItem> selected_;
    bool alters_state_;
    bool uses_item_from_menu_ = true;
    std::string face_title_;
};

} // namespace corvane::ui
