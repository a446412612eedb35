// The settings view's tab bar. The tabs form a chain in a fixed order (buttons, click speed, direct
// launch, scrolling, acceleration); each says whether it can be shown for the active device, and the bar
// is rebuilt from the chain on every device change. The tab that was selected stays selected when it is
// still offered; otherwise the first tab is.
#pragma once

#include "platform/ui/tab_view.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::mouse_pane {

class TDTabView : public ui::View {
public:
    // `name_key`: the strings-table key of the tab's label; `can_display`: asked at each rebuild (none:
    // never shown).
    TDTabView(std::string name_key, std::function<bool()> can_display, ui::Rect frame = {})
        : ui::View(frame), name_key_(std::move(name_key)), can_display_(std::move(can_display)) {}

    [[nodiscard]] std::string_view class_name() const override { return "TDTabView"; }

    [[nodiscard]] const std::string& tabName() const { return name_key_; }
    [[nodiscard]] bool canDisplayTab() const { return can_display_ && can_display_(); }

private:
    std::string name_key_;
    std::function<bool()> can_display_;
};

using TabChain = std::vector<std::shared_ptr<TDTabView>>;

// Rebuilds the tab items from the chain: labels through `localize`, each item's identifier its tab.
void update_tab_bar(ui::TabView& tabs, const TabChain& chain,
                    const std::function<std::string(std::string_view)>& localize);

// The tab an item stands for, or null.
TDTabView* tab_of_item(const ui::TabViewItem* item);

} // namespace corvane::mouse_pane
