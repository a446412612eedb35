/*
 * Rebuilds the tab bar from the chain of settings tabs, showing only those that can display and
 * keeping the user's selected tab where possible.
 */
#include "mouse_pane/settings_tabs.h"

namespace corvane::mouse_pane {

TDTabView* tab_of_item(const ui::TabViewItem* item) {
    if (item == nullptr)
        return nullptr;
    // Each item's identifier holds the raw `TDTabView*`. The pointer form of `any_cast` yields
    // null for any other type instead of throwing.
    TDTabView* const* tab = std::any_cast<TDTabView*>(&item->identifier());
    return tab != nullptr ? *tab : nullptr;
}

void update_tab_bar(ui::TabView& tabs, const TabChain& chain,
                    const std::function<std::string(std::string_view)>& localize) {
    // The selection is remembered by pointer before the items are removed, because removing them
    // loses it.
    const TDTabView* remembered = tab_of_item(tabs.selected_item());
    tabs.remove_all_items();
    int64_t selected = 0;
    for (const std::shared_ptr<TDTabView>& tab : chain) {
        if (!tab->canDisplayTab())
            continue;
        if (tab.get() == remembered)
            selected = static_cast<int64_t>(tabs.item_count());
        (void)tabs.add_item(std::make_shared<ui::TabViewItem>(localize(tab->tabName()), tab,
                                                              static_cast<TDTabView*>(tab.get())));
    }
    tabs.select_item_at(selected);
    tabs.set_needs_display(true);
}

} // namespace corvane::mouse_pane
