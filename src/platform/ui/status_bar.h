// The desktop's status area (StatusNotifierItem on current desktops, through the desktop presenters'
// plug-in) and the icons a program puts there. A headless program gets a recording status bar from its
// main instead, or none.
//
// Choosing an item of a status item's menu sends the item's action from the run loop; the menu's
// will-open callback runs first. No errors: an icon that cannot be read leaves the item without one.
#pragma once

#include "platform/ui/menu.h"

#include <filesystem>
#include <memory>
#include <string>

namespace corvane::ui {

class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual void set_icon(const std::filesystem::path& image) = 0;
    virtual void set_tool_tip(const std::string& text) = 0;
    // The menu is read whenever it opens (its will-open callback runs first).
    virtual void set_menu(MenuPointer menu) = 0;
    // A new item is hidden until shown; destroying it takes it off the status area.
    virtual void set_visible(bool visible) = 0;
    [[nodiscard]] virtual bool is_visible() const = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> make_status_item() = 0;
};

} // namespace corvane::ui
