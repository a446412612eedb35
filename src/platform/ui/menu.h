// Menus and their items. An item has a title, a tag, a state (check mark), an enabled flag, a
// represented object, an action, and may be a separator or carry a submenu. Titles may repeat: lookups
// by title find the first.
//
// Enabling follows the platform: a menu that enables its items automatically (the default) shows
// every item but separators as enabled, whatever the item's own flag says; only a menu with automatic
// enabling turned off honours `set_enabled`.
//
// A menu calls back in two cases only, both when the user works it: its will-open callback just before
// it opens (the owner rebuilds it there), and the chosen item's action. An item belongs to one menu.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/control.h"
#include "platform/ui/events.h"
#include "platform/ui/image.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

class Menu;

class MenuItem : public ActionSender, public std::enable_shared_from_this<MenuItem> {
public:
    explicit MenuItem(std::string title = {}, int64_t tag = 0) : title_(std::move(title)), tag_(tag) {}
    static std::shared_ptr<MenuItem> separator();

    [[nodiscard]] const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }
    [[nodiscard]] int64_t tag() const { return tag_; }
    void set_tag(int64_t tag) { tag_ = tag; }
    [[nodiscard]] ControlState state() const { return state_; }
    void set_state(ControlState state) { state_ = state; }
    // The item's own flag; whether it shows enabled is `Menu::is_item_enabled`.
    [[nodiscard]] bool is_enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    [[nodiscard]] bool is_separator() const { return separator_; }
    [[nodiscard]] bool is_hidden() const { return hidden_; }
    void set_hidden(bool hidden) { hidden_ = hidden; }
    [[nodiscard]] const std::shared_ptr<Menu>& submenu() const { return submenu_; }
    void set_submenu(std::shared_ptr<Menu> submenu) { submenu_ = std::move(submenu); }
    [[nodiscard]] const std::any& represented_object() const { return represented_object_; }
    void set_represented_object(std::any object) { represented_object_ = std::move(object); }
    template <typename T>
    [[nodiscard]] const T* represented_as() const {
        return std::any_cast<T>(&represented_object_);
    }
    [[nodiscard]] const ActionBinding& action() const { return action_; }
    void set_action(Action function, std::string name = {});
    void set_action_name(std::string name) { action_.name = std::move(name); }
    [[nodiscard]] const ImagePointer& image() const { return image_; }
    void set_image(ImagePointer image) { image_ = std::move(image); }
    [[nodiscard]] const std::string& tool_tip() const { return tool_tip_; }
    void set_tool_tip(std::string text) { tool_tip_ = std::move(text); }

    // The menu that holds the item, or null.
    [[nodiscard]] Menu* menu() const { return menu_; }

private:
    friend class Menu;

    std::string title_;
    int64_t tag_ = 0;
    ControlState state_ = ControlState::Off;
    bool enabled_ = true;
    bool separator_ = false;
    bool hidden_ = false;
    std::shared_ptr<Menu> submenu_;
    std::any represented_object_;
    ActionBinding action_;
    ImagePointer image_;
    std::string tool_tip_;
    Menu* menu_ = nullptr;
};

using MenuItemPointer = std::shared_ptr<MenuItem>;

class Menu {
public:
    explicit Menu(std::string title = {}) : title_(std::move(title)) {}
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    [[nodiscard]] const std::string& title() const { return title_; }
    void set_title(std::string title) { title_ = std::move(title); }
    [[nodiscard]] bool autoenables_items() const { return autoenables_; }
    void set_autoenables_items(bool value) { autoenables_ = value; }

    [[nodiscard]] size_t size() const { return items_.size(); }
    [[nodiscard]] bool empty() const { return items_.empty(); }
    [[nodiscard]] const std::vector<MenuItemPointer>& items() const { return items_; }
    // Null when out of range.
    [[nodiscard]] MenuItem* item_at(int64_t index) const;

    // kParamErr for a null item or one that already belongs to a menu.
    base::Status add_item(MenuItemPointer item);
    // An index past the end appends. kParamErr as for add_item, or for a negative index.
    base::Status insert_item(MenuItemPointer item, int64_t index);
    // Always appends, even when an item of that title exists.
    MenuItem& add_item_with_title(std::string title, int64_t tag = 0);
    void add_separator();
    // kParamErr when out of range.
    base::Status remove_item_at(int64_t index);
    void remove_item(const MenuItem& item);
    void remove_all_items();

    // -1 when there is none.
    [[nodiscard]] int64_t index_of_item(const MenuItem* item) const;
    [[nodiscard]] int64_t index_of_item_with_title(std::string_view title) const;
    [[nodiscard]] int64_t index_of_item_with_tag(int64_t tag) const;
    template <typename T>
    [[nodiscard]] int64_t index_of_item_with_represented_object(const T& object) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (const T* held = items_[i]->template represented_as<T>(); held && *held == object)
                return static_cast<int64_t>(i);
        return -1;
    }
    [[nodiscard]] MenuItem* item_with_title(std::string_view title) const;
    [[nodiscard]] MenuItem* item_with_tag(int64_t tag) const;

    // Whether the item shows enabled (see the header comment).
    [[nodiscard]] bool is_item_enabled(const MenuItem& item) const;

    // Called just before the menu opens (the platform's menu-needs-update and will-pop-up moments).
    void set_on_will_open(std::function<void(Menu& menu)> callback) { on_will_open_ = std::move(callback); }
    // Delivers the will-open moment: the callback, when set.
    void will_open();
    // The user chose item `index` of this menu (as a stand-alone menu: a context or status menu): sends
    // the item's action. kNoSuchItem out of range; kDisabled for a disabled, hidden or separator item or
    // one that opens a submenu.
    base::Status user_chose(int64_t index);

private:
    base::Status check_new_item(const MenuItemPointer& item) const;

    std::string title_;
    bool autoenables_ = true;
    std::vector<MenuItemPointer> items_;
    std::function<void(Menu&)> on_will_open_;
};

using MenuPointer = std::shared_ptr<Menu>;

} // namespace corvane::ui
