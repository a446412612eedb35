/*
 * Keeps an ordered list of shared tab items, a weak pointer to the selected one and the view
 * currently shown in the content area. Adding, removing and selecting all go through
 * select_item_at and show_selected, which swap the shown view in and out of the subviews so that
 * only the selected item's view is a subview. While an item belongs to a tab view it points back
 * to it; insert_item uses that link to refuse an item that already belongs to one, and removal and
 * destruction clear it. Only user_chose runs the did-select callback.
 */
#include "platform/ui/tab_view.h"

#include "platform/ui/errors.h"
#include "platform/ui/internal/drawing.h"

namespace corvane::ui {

// Items are shared, so they can outlive the tab view; clearing each back pointer lets them report
// no tab view and be inserted elsewhere.
TabView::~TabView() {
    for (auto& item : items_)
        item->tab_view_ = nullptr;
}

base::Status TabView::add_item(TabViewItemPointer item) {
    return insert_item(std::move(item), static_cast<int64_t>(items_.size()));
}

base::Status TabView::insert_item(TabViewItemPointer item, int64_t index) {
    if (!item)
        return base::Error(base::kParamErr, label() + ": no tab item");
    if (item->tab_view_)
        return base::Error(base::kParamErr,
                           label() + ": tab \"" + item->label() + "\" already belongs to a tab view");
    item->tab_view_ = this;
    // Clamps the index into 0..count: -5 inserts at the front, and 99 with three items appends at
    // index 3.
    const size_t at = std::min(static_cast<size_t>(std::max<int64_t>(0, index)), items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), item);
    // Only an empty selection triggers a selection here, so the first item added is selected while
    // later inserts leave the selection alone.
    if (!selected_.lock())
        select_item_at(static_cast<int64_t>(at));
    set_needs_display();
    return {};
}

void TabView::remove_item(TabViewItem& item) {
    const int64_t index = index_of_item(&item);
    if (index < 0)
        return;
    // The back pointer is cleared before the erase, because the erase may release the last shared
    // reference to `item`.
    const bool was_selected = selected_.lock().get() == &item;
    item.tab_view_ = nullptr;
    items_.erase(items_.begin() + index);
    // A removed selected item hands the selection to the item now at its old index, or to the new
    // last item when it was last: removing index 2 of three selects index 1. With no items left,
    // show_selected takes the old view out of the content area.
    if (was_selected) {
        selected_.reset();
        if (!items_.empty())
            select_item_at(std::min<int64_t>(index, static_cast<int64_t>(items_.size()) - 1));
        else
            show_selected();
    }
    set_needs_display();
}

void TabView::remove_all_items() {
    for (auto& item : items_)
        item->tab_view_ = nullptr;
    items_.clear();
    selected_.reset();
    // The selection has just been reset, so show_selected only removes the view that was shown.
    show_selected();
    set_needs_display();
}

TabViewItem* TabView::item_at(int64_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int64_t TabView::index_of_item(const TabViewItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t TabView::index_of_item_with_view(const View* view) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->view().get() == view)
            return static_cast<int64_t>(i);
    return -1;
}

int64_t TabView::index_of_item_with_label(std::string_view label) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->label() == label)
            return static_cast<int64_t>(i);
    return -1;
}

// The selection is stored weakly, so its index is looked up on each call; -1 when nothing is
// selected or the item has expired.
int64_t TabView::selected_index() const {
    auto item = selected_.lock();
    return item ? index_of_item(item.get()) : -1;
}

TabViewItem* TabView::selected_item() const {
    return item_at(selected_index());
}

void TabView::select_item_at(int64_t index) {
    TabViewItem* item = item_at(index);
    if (!item)
        return;
    // Only a weak reference; items_ holds the strong ones.
    selected_ = items_[static_cast<size_t>(index)];
    show_selected();
    set_needs_display();
}

void TabView::show_selected() {
    auto item = selected_.lock();
    const ViewPointer wanted = item ? item->view() : nullptr;
    // Reselecting the item already shown does nothing, so its view's frame is not reset.
    if (shown_ == wanted)
        return;
    // The old view is removed only if it is still this tab view's subview; if it has been moved
    // elsewhere it is left there.
    if (shown_ && shown_->superview() == this)
        shown_->remove_from_superview();
    shown_ = wanted;
    if (shown_) {
        // The view is sized to the content area at the moment it is shown.
        shown_->set_frame(content_rect());
        (void)add_subview(shown_);
    }
}

base::Status TabView::user_chose(int64_t index) {
    TabViewItem* item = item_at(index);
    if (!item)
        return base::Error(kNoSuchItem, label() + " has no tab " + std::to_string(index));
    // A strong reference keeps the item alive through the callback even if the callback removes
    // it.
    auto keep = items_[static_cast<size_t>(index)];
    select_item_at(index);
    if (on_did_select_) {
        // A copy is called, so the callback may replace or clear on_did_select_ while it runs.
        DidSelect callback = on_did_select_;
        callback(*this, *keep);
    }
    return {};
}

Rect TabView::content_rect() const {
    const Rect area = bounds();
    // The bounds less the tab row, clamped at zero height: a view 20 high gets a content height of
    // 0. The tab row lies above it, from its max y.
    return {area.x, area.y, area.width, std::max(0.0, area.height - kTabRowHeight)};
}

void TabView::draw(DrawContext& context) {
    Painter& painter = context.painter;
    const Rect content = content_rect();
    painter.stroke_rect(content, Color::control_border(), 1);
    if (items_.empty())
        return;
    const Font font = Font::system();
    double total = 0;
    std::vector<double> widths;
    for (const auto& item : items_) {
        // Each tab is its label width plus 24 of padding; the whole row is then centered over the
        // content area.
        widths.push_back(context.metrics.width(item->label(), font) + 24);
        total += widths.back();
    }
    double x = content.mid_x() - total / 2;
    const int64_t selected = selected_index();
    for (size_t i = 0; i < items_.size(); ++i) {
        // Each tab starts 2 below the content area's top edge, so it overlaps that border.
        const Rect tab{x, content.max_y() - 2, widths[i], kTabRowHeight - 2};
        internal::draw_bezel(painter, tab, true, static_cast<int64_t>(i) == selected);
        internal::draw_line_centered(painter, context.metrics, items_[i]->label(), tab,
                                     {font, Color::control_text(), false}, TextAlignment::Center);
        x += widths[i];
    }
}

} // namespace corvane::ui
