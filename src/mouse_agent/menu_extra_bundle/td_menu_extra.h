// TDMenuExtra: the status item, its menu (horizontal scrolling, tag 1; open the mouse preferences,
// tag 2) and its two icons, one for horizontal scrolling off and one for on.
//
// The item exists only while shown. The icon is set only when it changes, so a refresh that finds the
// same state leaves the status area alone. Problems with the icons are said on standard error and leave
// the item without an image. Callbacks: `ask_agent`, with a menu item's tag when the person chooses it
// and with the query code on each refresh.
#pragma once

#include "platform/cf/bundle.h"
#include "platform/ui/status_bar.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::mouse_agent {

class TDMenuExtra {
public:
    using AskAgent = std::function<int32_t(int32_t code)>;

    // Builds the menu with the titles of `bundle`'s "TDMenuExtra" strings and finds both icons among
    // its resources. Without a status bar nothing is ever shown.
    TDMenuExtra(const cf::Bundle& bundle, ui::StatusBar* status_bar, AskAgent ask_agent);
    ~TDMenuExtra();
    TDMenuExtra(const TDMenuExtra&) = delete;
    TDMenuExtra& operator=(const TDMenuExtra&) = delete;

    void setVisible(bool visible);
    // Asks the agent whether horizontal scrolling is on and shows it (check mark and icon).
    void update();
    void onMenuItem(const ui::MenuItem& sender);

private:
    ui::StatusBar* status_bar_;
    AskAgent ask_agent_;
    ui::MenuPointer menuExtraMenu_;
    std::unique_ptr<ui::StatusItem> statusItem_;
    std::filesystem::path menuExtraIcon_;      // empty when missing
    std::filesystem::path menuExtraIconHoriz_; // empty when missing
    std::optional<std::filesystem::path> displayIcon_;
};

} // namespace corvane::mouse_agent
