// Table views (and one-column lists, the platform's browsers): rows from a data source, columns by
// identifier, one selected row or none, check-box columns.
//
// The data source is held weakly (as the platform holds it) and asked for rows on `reload_data` (the
// count) and while drawing or dumping (the values). A value is a cf::Value: text shows as a string,
// numbers in check-box cells as on (non-zero) or off.
//
// The user selects a row with a click or the up and down arrows (while the table has the focus); the
// selection-change callback then runs, then the action. Clicking a check-box cell of an editable column
// also hands the new state (integer 1 or 0) to the data source's `set_object_value`. Programmatic
// selection calls nothing. With empty selection not allowed, a table that has rows always has one
// selected.
#pragma once

#include "platform/cf/value.h"
#include "platform/ui/control.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ui {

class TableView;

enum class CellKind { Text, CheckBox };

struct TableColumn {
    std::string identifier;
    std::string title;
    double width = 100;
    CellKind cell = CellKind::Text;
    bool editable = false;
};

class TableDataSource {
public:
    virtual ~TableDataSource() = default;
    virtual int64_t number_of_rows(TableView& table) = 0;
    virtual cf::Value object_value(TableView& table, const TableColumn& column, int64_t row) = 0;
    virtual void set_object_value(TableView& table, const cf::Value& value, const TableColumn& column,
                                  int64_t row) {
        (void)table, (void)value, (void)column, (void)row;
    }
};

class TableView : public Control {
public:
    using SelectionChange = std::function<void(TableView& table)>;

    explicit TableView(Rect frame = {}) : Control(frame) {}

    [[nodiscard]] std::string_view class_name() const override { return "TableView"; }

    void add_column(TableColumn column);
    void remove_all_columns() { columns_.clear(); }
    [[nodiscard]] const std::vector<TableColumn>& columns() const { return columns_; }
    // -1 when there is none.
    [[nodiscard]] int64_t index_of_column(std::string_view identifier) const;
    // Sets a column's width (the platform's column sizing); kNoSuchItem for an unknown identifier.
    base::Status set_column_width(std::string_view identifier, double width);

    void set_data_source(std::weak_ptr<TableDataSource> source);
    // Asks the data source for the row count again and keeps the selection within it.
    void reload_data();
    // The count of the last reload.
    [[nodiscard]] int64_t number_of_rows() const { return rows_; }
    // The data source's value (null without a data source or out of range).
    [[nodiscard]] cf::Value value_at(int64_t row, std::string_view column_identifier);

    [[nodiscard]] int64_t selected_row() const { return selected_; }
    // -1 deselects (refused, keeping the selection, when empty selection is not allowed); out of range
    // is ignored.
    void select_row(int64_t row);
    [[nodiscard]] bool allows_empty_selection() const { return allows_empty_selection_; }
    void set_allows_empty_selection(bool value);
    [[nodiscard]] bool header_visible() const { return header_visible_; }
    void set_header_visible(bool value) { header_visible_ = value; }
    [[nodiscard]] double row_height() const { return row_height_; }
    void set_row_height(double height) { row_height_ = height; }

    void set_on_selection_change(SelectionChange callback) { on_selection_change_ = std::move(callback); }
    // The user clicked row `row` in column `column_identifier` (empty: no particular column).
    // kNoSuchItem for a row or column that does not exist; kDisabled when the table is disabled.
    base::Status user_clicked(int64_t row, std::string_view column_identifier);

    [[nodiscard]] bool accepts_first_responder() const override { return is_enabled(); }
    bool key_down(const KeyEvent& event) override;
    void mouse_down(const MouseEvent& event) override;
    void draw(DrawContext& context) override;

    static constexpr double kHeaderHeight = 17;

private:
    void user_selected(int64_t row);

    std::vector<TableColumn> columns_;
    std::weak_ptr<TableDataSource> source_;
    int64_t rows_ = 0;
    int64_t selected_ = -1;
    bool allows_empty_selection_ = true;
    bool header_visible_ = true;
    double row_height_ = 17;
    SelectionChange on_selection_change_;
};

} // namespace corvane::ui
