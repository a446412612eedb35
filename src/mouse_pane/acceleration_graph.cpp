/*
 * Builds and strokes the acceleration graph. accel_graph_paths turns one accel_table and a level
 * into a light-gray path of the other curves and an optional black path of the current one, both
 * already mapped into view coordinates. draw reads the levels, the table and the type from the
 * linked AccelerationSource on every call, then strokes gray first so black lies on top.
 */
#include "mouse_pane/acceleration_graph.h"

#include "driverapi/requests.h"
#include "platform/ui/color.h"

#include <tuple>

namespace corvane::mouse_pane {

namespace {

constexpr double kFrameWidth = 3;
constexpr double kCurrentCurveWidth = 2.5;
constexpr double kDefaultLineWidth = 1;
// Where every curve lies when acceleration is off.
constexpr double kFlatMultiplier = 10;
constexpr uint8_t kLastRowLevel = accel_table::kRowCount;

// Scales 100 threshold units across the view width and 200 multiplier units up its height, with a
// 3-unit shift; in a 300 x 400 view one unit is 3 points across and 2 points up.
ui::AffineTransform graph_transform(ui::Size size) {
    return ui::AffineTransform::scale(size.width / 100, size.height / 200)
        .after(ui::AffineTransform::translation(3, 3));
}

// One curve through the twelve thresholds; `row` none: flat.
void add_curve(ui::Path& path, const accel_table& table, std::optional<std::size_t> row) {
    for (std::size_t c = 0; c < accel_table::kColumnCount; ++c) {
        const ui::Point point{static_cast<double>(table.thresholds[c]),
                              row ? static_cast<double>(table.multiplier_rows[*row][c]) : kFlatMultiplier};
        // The first column starts a new subpath, so repeated calls add separate curves to the same
        // path.
        if (c == 0)
            path.move_to(point);
        else
            path.line_to(point);
    }
}

} // namespace

// Types 1 to 4 map to slots 0 to 3; any other type, such as 0 or 5, maps to the last slot of
// accel_settings.
std::size_t accel_level_index(int16_t type) {
    return type >= 1 && type <= 4 ? static_cast<std::size_t>(type - 1)
                                  : std::tuple_size_v<accel_settings> - 1;
}

uint8_t accel_table_item(int16_t type) {
    return static_cast<uint8_t>(driverapi::kGlobalAccelerationTable0 + accel_level_index(type));
}

ui::Point TDAccelerationGraph::setPoint(double x, double y, ui::Size size) {
    return graph_transform(size).apply(ui::Point{x, y});
}

AccelGraphPaths accel_graph_paths(const accel_table& table, uint8_t level, ui::Size size) {
    // Only 1..9 name a row; a larger level names none and must never index past the last row.
    const std::optional<std::size_t> current =
        level >= 1 && level <= kLastRowLevel ? std::optional<std::size_t>(level - 1) : std::nullopt;
    // With level 0 no row is skipped and every gray curve is drawn flat.
    const bool flat = level == 0;
    ui::Path gray;
    for (std::size_t r = 0; r < accel_table::kRowCount; ++r) {
        if (current && r == *current)
            continue;
        add_curve(gray, table, flat ? std::nullopt : std::optional<std::size_t>(r));
    }
    AccelGraphPaths paths;
    const ui::AffineTransform transform = graph_transform(size);
    paths.gray = gray.transformed(transform);
    // Example: level 3 leaves row 2 out of gray and draws it black; level 0 draws one flat black
    // line; level 12 gives no black path.
    if (flat || current) {
        ui::Path black;
        add_curve(black, table, current);
        paths.black = black.transformed(transform);
    }
    return paths;
}

void TDAccelerationGraph::draw(ui::DrawContext& context) {
    ui::Painter& painter = context.painter;
    const ui::Rect box = bounds();
    painter.save();
    painter.stroke_rect(box, ui::Color::black(), kFrameWidth);
    accel_settings levels{};
    accel_table table;
    // A failed read still restores the saved painter state, so save and restore stay paired.
    if (accel_tab_ == nullptr || !accel_tab_->getAccelLevels(levels) || !accel_tab_->getAccelTable(table)) {
        painter.restore();
        return;
    }
    const int16_t type = accel_tab_->the_type();
    const AccelGraphPaths paths = accel_graph_paths(table, levels[accel_level_index(type)], box.size());
    painter.stroke_path(paths.gray, ui::Color::light_gray(), kDefaultLineWidth);
    if (paths.black)
        painter.stroke_path(*paths.black, ui::Color::black(), kCurrentCurveWidth);
    painter.restore();
}

} // namespace corvane::mouse_pane
