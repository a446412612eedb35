// The acceleration graph: the nine curves of one `accel_table` (multiplier against speed threshold), the
// current level's curve in black over the others in light gray, inside a frame of width 3. Graph points
// (x, y) land at ((x + 3) * W / 100, (y + 3) * H / 200) of a W x H view, so the curves need no clipping
// for the tables the driver ships.
//
// Level 0 draws every curve flat at 10 (the black one too); a level above 9 draws the nine gray curves and
// no black one. When the levels or the table cannot be read, only the frame is drawn. Drawing reads the
// driver through the source each time; nothing is cached.
#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/path.h"
#include "platform/ui/view.h"
#include "prefstore/pref_schema.h"

#include <cstdint>
#include <optional>

namespace corvane::mouse_pane {

using prefstore::accel_settings;
using prefstore::accel_table;

// What the graph reads: the levels, the type's table and the type (the acceleration tab).
class AccelerationSource {
public:
    virtual ~AccelerationSource() = default;
    virtual bool getAccelLevels(accel_settings& levels) = 0;
    virtual bool getAccelTable(accel_table& table) = 0;
    [[nodiscard]] virtual int16_t the_type() const = 0;
};

// The level byte and the table item of a device type: types 1 to 4 their own, every other one type 5's.
std::size_t accel_level_index(int16_t type);
uint8_t accel_table_item(int16_t type);

// The graph's two paths, already in view coordinates.
struct AccelGraphPaths {
    ui::Path gray;
    std::optional<ui::Path> black;
};

// The curves of `table` for `level` in a view of `size`.
AccelGraphPaths accel_graph_paths(const accel_table& table, uint8_t level, ui::Size size);

class TDAccelerationGraph final : public ui::View {
public:
    using ui::View::View;
    [[nodiscard]] std::string_view class_name() const override { return "TDAccelerationGraph"; }

    // Null: only the frame is drawn.
    void setAccelTab(AccelerationSource* source) { accel_tab_ = source; }
    [[nodiscard]] AccelerationSource* accelTab() const { return accel_tab_; }

    void draw(ui::DrawContext& context) override;

    // A graph point in view coordinates.
    [[nodiscard]] static ui::Point setPoint(double x, double y, ui::Size size);

private:
    AccelerationSource* accel_tab_ = nullptr;
};

} // namespace corvane::mouse_pane
