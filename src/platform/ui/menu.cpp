/*
 * Keeps a menu's item list and each item's back-pointer to its menu in step. Every path that adds
 * an item sets that pointer to this menu, and every path that removes one, including the
 * destructor, clears it. check_new_item guards add_item and insert_item, so through those calls an
 * item sits in at most one menu. Lookups walk the list and return the first match, or -1 when
 * there is none, and item_at turns that -1 into null. user_chose finds an item by index, checks
 * that it can be chosen, and then runs its action.
 */
#include "platform/ui/menu.h"

#include "platform/ui/errors.h"

#include <algorithm>

namespace corvane::ui {

// Separators are also flagged disabled, although is_item_enabled already rejects them by the
// separator flag alone.
std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>();
    item->separator_ = true;
    item->enabled_ = false;
    return item;
}

// An empty name keeps the binding's current name instead of clearing it.
void MenuItem::set_action(Action function, std::string name) {
    action_.function = std::move(function);
    if (!name.empty())
        action_.name = std::move(name);
}

Menu::~Menu() {
    // Items can outlive the menu through other shared owners, so their back-pointer is cleared
    // here to keep it from dangling.
    for (auto& item : items_)
        item->menu_ = nullptr;
}

MenuItem* Menu::item_at(int64_t index) const {
    // Any negative index gives null, including the -1 that the index_of lookups return for no
    // match.
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

base::Status Menu::check_new_item(const MenuItemPointer& item) const {
    if (!item)
        return base::Error(base::kParamErr, "menu \"" + title_ + "\": no item");
    if (item->menu_)
        return base::Error(base::kParamErr, "menu item \"" + item->title() + "\" already belongs to a menu");
    return {};
}

base::Status Menu::add_item(MenuItemPointer item) {
    CORVANE_TRY(check_new_item(item));
    item->menu_ = this;
    items_.push_back(std::move(item));
    return {};
}

base::Status Menu::insert_item(MenuItemPointer item, int64_t index) {
    CORVANE_TRY(check_new_item(item));
    if (index < 0)
        return base::Error(base::kParamErr, "menu \"" + title_ + "\": negative index");
    item->menu_ = this;
    // An index past the end is clamped to the size. For example, inserting at 99 in a three-item
    // menu appends at 3.
    const size_t at = std::min(static_cast<size_t>(index), items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return {};
}

MenuItem& Menu::add_item_with_title(std::string title, int64_t tag) {
    auto item = std::make_shared<MenuItem>(std::move(title), tag);
    item->menu_ = this;
    items_.push_back(item);
    return *item;
}

void Menu::add_separator() {
    auto item = MenuItem::separator();
    item->menu_ = this;
    items_.push_back(std::move(item));
}

base::Status Menu::remove_item_at(int64_t index) {
    if (!item_at(index))
        return base::Error(base::kParamErr, "menu \"" + title_ + "\": no item at " + std::to_string(index));
    // The back-pointer is cleared before the erase, because the erase may drop the item's last
    // owner.
    items_[static_cast<size_t>(index)]->menu_ = nullptr;
    items_.erase(items_.begin() + index);
    return {};
}

void Menu::remove_item(const MenuItem& item) {
    const int64_t index = index_of_item(&item);
    // An item that is not in this menu gives -1 and is ignored.
    if (index >= 0)
        (void)remove_item_at(index);
}

void Menu::remove_all_items() {
    for (auto& item : items_)
        item->menu_ = nullptr;
    items_.clear();
}

int64_t Menu::index_of_item(const MenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t Menu::index_of_item_with_title(std::string_view title) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->is_separator() && items_[i]->title() == title)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t Menu::index_of_item_with_tag(int64_t tag) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i]->is_separator() && items_[i]->tag() == tag)
            return static_cast<int64_t>(i);
    return -1;
}

MenuItem* Menu::item_with_title(std::string_view title) const {
    return item_at(index_of_item_with_title(title));
}

MenuItem* Menu::item_with_tag(int64_t tag) const {
    return item_at(index_of_item_with_tag(tag));
}

bool Menu::is_item_enabled(const MenuItem& item) const {
    if (item.is_separator())
        return false;
    // With automatic enabling on (the default), every item except a separator counts as enabled,
    // whatever its own flag says.
    return autoenables_ || item.is_enabled();
}

void Menu::will_open() {
    if (on_will_open_) {
        // The callback is copied first so that it survives if it calls set_on_will_open and
        // replaces itself.
        auto callback = on_will_open_;
        callback(*this);
    }
}

base::Status Menu::user_chose(int64_t index) {
    MenuItem* item = item_at(index);
    if (!item)
        return base::Error(kNoSuchItem, "menu \"" + title_ + "\" has no item " + std::to_string(index));
    if (!is_item_enabled(*item) || item->is_hidden() || item->submenu())
        return base::Error(kDisabled, "menu item \"" + item->title() + "\" cannot be chosen");
    // Holding a shared reference keeps the item alive if its action removes it from this menu.
    auto keep = item->shared_from_this();
    if (item->action().function) {
        // The action is copied out so that replacing the item's action during the call does not
        // destroy the function that is running.
        Action function = item->action().function;
        function(*item);
    }
    return {};
}

} // namespace corvane::ui
