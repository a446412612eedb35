// Tab views: a row of labelled tabs over a content area that shows the selected item's view. Selecting
// an item puts its view into the content area (sized to it) and takes the previous one out. Adding the
// first item to an empty tab view selects it, as on the platform. The did-select callback runs only
// when the user chooses a tab (`user_chose`), never on a programmatic selection.
#pragma once

#include "platform/ui/view.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

class TabView;

class TabViewItem {
public:
    TabViewItem(std::string label, ViewPointer view, std::any identifier = {})
        : label_(std::move(label)), view_(std::move(view)), identifier_(std::move(identifier)) {}

    [[nodiscard]] const std::string& label() const { return label_; }
    void set_label(std::string label) { label_ = std::move(label); }
    [[nodiscard]] const ViewPointer& view() const { return view_; }
    [[nodiscard]] const std::any& identifier() const { return identifier_; }
    [[nodiscard]] TabView* tab_view() const { return tab_view_; }

private:
    friend class TabView;

    std::string label_;
    ViewPointer view_;
    std::any identifier_;
    TabView* tab_view_ = nullptr;
};

using TabViewItemPointer = std::shared_ptr<TabViewItem>;

class TabView : public View {
public:
    using DidSelect = std::function<void(TabView& tabs, TabViewItem& item)>;

    explicit TabView(Rect frame = {}) : View(frame) {}
    ~TabView() override;

    [[nodiscard]] std::string_view class_name() const override { return "TabView"; }

    // kParamErr for a null item or one already in a tab view.
    base::Status add_item(TabViewItemPointer item);
    base::Status insert_item(TabViewItemPointer item, int64_t index);
    void remove_item(TabViewItem& item);
    void remove_all_items();
    [[nodiscard]] size_t item_count() const { return items_.size(); }
    [[nodiscard]] TabViewItem* item_at(int64_t index) const;
    [[nodiscard]] const std::vector<TabViewItemPointer>& items() const { return items_; }
    [[nodiscard]] int64_t index_of_item(const TabViewItem* item) const;
    [[nodiscard]] int64_t index_of_item_with_view(const View* view) const;
    [[nodiscard]] int64_t index_of_item_with_label(std::string_view label) const;

    [[nodiscard]] int64_t selected_index() const;
    [[nodiscard]] TabViewItem* selected_item() const;
    // Out of range: nothing changes.
    void select_item_at(int64_t index);
    void select_item(const TabViewItem* item) { select_item_at(index_of_item(item)); }

    void set_on_did_select(DidSelect callback) { on_did_select_ = std::move(callback); }
    // The user chose tab `index`: selects it, then the did-select callback. kNoSuchItem out of range.
    base::Status user_chose(int64_t index);

    // Where the selected item's view goes: the bounds below the tab row.
    [[nodiscard]] Rect content_rect() const;
    static constexpr double kTabRowHeight = 24;

    void draw(DrawContext& context) override;

private:
    void show_selected();

    std::vector<TabViewItemPointer> items_;
    std::weak_ptr<TabViewItem> selected_;
    ViewPointer shown_;
    DidSelect on_did_select_;
};

} // namespace corvane::ui
