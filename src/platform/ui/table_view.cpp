/*
 * Draws and drives a table whose rows come from a weakly held data source: reload_data caches the
 * row count in rows_, while value_at, drawing and check-box clicks read values through the source
 * row by row. The selection is one row index kept inside rows_, and allows_empty_selection_
 * decides whether -1 is a legal state. Mouse and key input go through user_clicked and
 * user_selected, which run the selection-change callback only when the selected row actually
 * changed, and then the control's action.
 */
#include "platform/ui/table_view.h"

#include "platform/ui/errors.h"
#include "platform/ui/internal/drawing.h"

#include <algorithm>

namespace corvane::ui {
namespace {

// Strings as they are, integers in decimal, reals through format_number, any other value as empty
// text.
std::string cell_text(const cf::Value& value) {
    if (const std::string* text = value.as_string())
        return *text;
    if (auto integer = value.as_integer())
        return std::to_string(*integer);
    if (auto real = value.as_real())
        return format_number(*real);
    return {};
}

// A check-box cell is on for true or for a non-zero value that as_real yields, off otherwise.
bool cell_on(const cf::Value& value) {
    if (auto flag = value.as_bool())
        return *flag;
    if (auto number = value.as_real())
        return *number != 0;
    return false;
}

} // namespace

void TableView::add_column(TableColumn column) {
    columns_.push_back(std::move(column));
    set_needs_display();
}

int64_t TableView::index_of_column(std::string_view identifier) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].identifier == identifier)
            return static_cast<int64_t>(i);
    return -1;
}

base::Status TableView::set_column_width(std::string_view identifier, double width) {
    const int64_t index = index_of_column(identifier);
    if (index < 0)
        return base::Error(kNoSuchItem, label() + " has no column \"" + std::string(identifier) + "\"");
    // Negative widths clamp to 0.
    columns_[static_cast<size_t>(index)].width = std::max(0.0, width);
    set_needs_display();
    return {};
}

void TableView::set_data_source(std::weak_ptr<TableDataSource> source) {
    source_ = std::move(source);
}

void TableView::reload_data() {
    auto source = source_.lock();
    // No data source, or a negative count, gives 0 rows.
    rows_ = source ? std::max<int64_t>(0, source->number_of_rows(*this)) : 0;
    // Shrinking keeps the selection in range: with 10 rows and row 8 selected, a reload to 5 rows
    // moves it to row 4 when empty selection is refused, otherwise to -1.
    if (selected_ >= rows_)
        selected_ = rows_ > 0 && !allows_empty_selection_ ? rows_ - 1 : -1;
    // A table that refuses an empty selection and now has rows selects row 0.
    if (selected_ < 0 && rows_ > 0 && !allows_empty_selection_)
        selected_ = 0;
    set_needs_display();
}

cf::Value TableView::value_at(int64_t row, std::string_view column_identifier) {
    auto source = source_.lock();
    const int64_t column = index_of_column(column_identifier);
    // The row is checked against the count cached by the last reload, not the source's current
    // count.
    if (!source || row < 0 || row >= rows_ || column < 0)
        return {};
    return source->object_value(*this, columns_[static_cast<size_t>(column)], row);
}

void TableView::select_row(int64_t row) {
    // Any negative row deselects only when that is allowed; a row past the end is ignored. A
    // redraw is requested even when nothing changed.
    if (row < 0) {
        if (allows_empty_selection_)
            selected_ = -1;
    } else if (row < rows_) {
        selected_ = row;
    }
    set_needs_display();
}

void TableView::set_allows_empty_selection(bool value) {
    allows_empty_selection_ = value;
    // Turning empty selection off selects row 0 if there are rows; turning it on keeps the current
    // selection.
    if (!value && selected_ < 0 && rows_ > 0)
        selected_ = 0;
}

void TableView::user_selected(int64_t row) {
    const int64_t before = selected_;
    select_row(row);
    // Keeps the table alive through the callback; shared_from_this requires the table to be owned
    // by a shared_ptr when user input arrives.
    auto keep = shared_from_this();
    // Compared with the row before, so a click on the already selected row, or a refused deselect,
    // runs no callback; a copy is called so the callback may replace itself.
    if (selected_ != before && on_selection_change_) {
        SelectionChange callback = on_selection_change_;
        callback(*this);
    }
}

base::Status TableView::user_clicked(int64_t row, std::string_view column_identifier) {
    if (!is_enabled())
        return base::Error(kDisabled, label() + " is disabled");
    if (row < 0 || row >= rows_)
        return base::Error(kNoSuchItem, label() + " has no row " + std::to_string(row));
    // An empty identifier means no particular column; a non-empty one must name an existing
    // column.
    const int64_t column = column_identifier.empty() ? -1 : index_of_column(column_identifier);
    if (!column_identifier.empty() && column < 0)
        return base::Error(kNoSuchItem,
                           label() + " has no column \"" + std::string(column_identifier) + "\"");
    auto keep = shared_from_this();
    user_selected(row);
    if (column >= 0) {
        // A copy, so the data source may change the columns while info stays valid.
        const TableColumn info = columns_[static_cast<size_t>(column)];
        if (info.cell == CellKind::CheckBox && info.editable)
            if (auto source = source_.lock()) {
                // Reads the current value and hands back its opposite as integer 1 or 0: a cell
                // that is on receives 0.
                const bool on = cell_on(source->object_value(*this, info, row));
                source->set_object_value(*this, cf::Value::integer(on ? 0 : 1), info, row);
            }
    }
    // The action is sent for every accepted click, whether or not the selection or a check box
    // changed.
    send_action();
    return {};
}

bool TableView::key_down(const KeyEvent& event) {
    // An empty table lets the key pass on.
    if (rows_ == 0)
        return false;
    if (event.key == Key::UpArrow) {
        // Up from no selection (-1) or from row 0 selects row 0, and Down from -1 also selects row
        // 0; both send the action even when the row stays the same.
        user_selected(selected_ <= 0 ? 0 : selected_ - 1);
        send_action();
        return true;
    }
    if (event.key == Key::DownArrow) {
        user_selected(std::min(rows_ - 1, selected_ + 1));
        send_action();
        return true;
    }
    return false;
}

void TableView::mouse_down(const MouseEvent& event) {
    const Point local = convert_from_root(event.location);
    // Rows count down from the top edge, below the header when it shows: with frame height 100,
    // header 17 and row height 17, top is 83 and a click at y 60 gives (83 - 60) / 17 = 1, the
    // second row.
    const double top = frame().height - (header_visible_ ? kHeaderHeight : 0);
    const int64_t row = static_cast<int64_t>((top - local.y) / row_height_);
    double x = 0;
    std::string column;
    // Finds the column under x by summing widths from the left; a click past the last column
    // leaves column empty, which user_clicked takes as no column.
    for (const auto& info : columns_) {
        if (local.x >= x && local.x < x + info.width) {
            column = info.identifier;
            break;
        }
        x += info.width;
    }
    // Clicks on the header or below the last row do nothing, and the status of a refused click (a
    // disabled table) is dropped.
    if (local.y <= top && row >= 0 && row < rows_)
        (void)user_clicked(row, column);
}

void TableView::draw(DrawContext& context) {
    Painter& painter = context.painter;
    const Rect area = bounds();
    painter.fill_rect(area, Color::text_background());
    // Drawing works down from the top edge, so y decreases as rows go down.
    double top = area.max_y();
    const Font font = Font::system();
    if (header_visible_) {
        double x = 0;
        for (const auto& column : columns_) {
            const Rect header{x, top - kHeaderHeight, column.width, kHeaderHeight};
            internal::draw_bezel(painter, header, true);
            internal::draw_line_centered(painter, context.metrics, column.title, inset(header, 4, 0),
                                         {Font::small_system(), Color::control_text(), false},
                                         TextAlignment::Left);
            x += column.width;
        }
        top -= kHeaderHeight;
    }
    // Stops at the last row or once a row's top edge reaches the bottom of the bounds, so rows out
    // of view are not asked for values.
    for (int64_t row = 0; row < rows_ && top - row_height_ * static_cast<double>(row) > 0; ++row) {
        const double y = top - row_height_ * static_cast<double>(row + 1);
        if (row == selected_)
            painter.fill_rect({0, y, area.width, row_height_}, Color::selection());
        double x = 0;
        for (const auto& column : columns_) {
            const Rect cell{x, y, column.width, row_height_};
            // Each cell asks the data source for its value through value_at on every draw.
            const cf::Value value = value_at(row, column.identifier);
            if (column.cell == CellKind::CheckBox)
                internal::draw_check_box(painter, {cell.mid_x() - 7, cell.mid_y() - 7, 14, 14},
                                         cell_on(value) ? 1 : 0, is_enabled() && column.editable);
            else
                internal::draw_line_centered(painter, context.metrics, cell_text(value), inset(cell, 3, 0),
                                             {font, Color::control_text(), false}, TextAlignment::Left);
            x += column.width;
        }
    }
}

} // namespace corvane::ui
