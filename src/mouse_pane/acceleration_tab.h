// The acceleration tab: the acceleration level of the active device's type (one byte each in the driver's
// five-byte `accel_settings`, global item 2) and the shape of that type's `accel_table` (global items 93 to
// 97), edited through the two ends of its middle row. Moving either end writes the whole table again: the
// middle row is interpolated between its ends and the rows below and above follow it by fixed ratios.
// Thresholds are never changed here. The graph beside the sliders draws the table's curves.
//
// The device type comes from the active device's description on every reload: its
// "AccelerationTableIndex", else its "DevType" (1 gives type 2, 2 gives type 1, any other value type 5),
// else type 1.
//
// Levels 1 to 9 name the table row of that number minus one; level 0 draws every curve flat. A level above
// 9 names no row. Slider values are kept within a byte before they are written (the multiplier sliders
// within 1..255, so no curve reaches 0).
//
// Failures: a read that does not answer 1 or more makes an action do nothing (no write, no redraw); the
// result of a write is ignored. Single-threaded; the controls' actions call the tab, nothing else calls
// back. The graph borrows the tab, which clears that link when it goes.
#pragma once

#include "mouse_pane/acceleration_graph.h"
#include "mouse_pane/pane_driver.h"
#include "platform/cf/value.h"
#include "platform/ui/button.h"
#include "platform/ui/slider.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::mouse_pane {

// The row and columns the fine sliders edit.
inline constexpr std::size_t kAccelMiddleRow = 4;
inline constexpr std::size_t kAccelSlowColumn = 0;
inline constexpr std::size_t kAccelQuickColumn = 11;
// What the agent restores for the acceleration settings.
inline constexpr int16_t kRestoreAccelerationSelector = 2;

// The device type (1 to 5, or the description's own index) for a device description (null: type 1).
int16_t accel_device_type(const cf::Dictionary* description);

// Rewrites the middle row between its ends `low` and `high` and derives the other rows from it.
void interpolateAccelTable(accel_table& table, int16_t low, int16_t high);

// The tab's controls; the tab borrows them.
struct AccelerationControls {
    std::shared_ptr<ui::Slider> accelerationSpeed;
    std::shared_ptr<ui::Slider> fineSlowSpeed;
    std::shared_ptr<ui::Slider> fineQuickSpeed;
    std::shared_ptr<ui::TextField> ordinateLabelText;
    std::shared_ptr<TDAccelerationGraph> accelGraph;
    std::shared_ptr<ui::Button> restoreDefaults;
};

// The controls laid out in `tab` (its size), texts through `localize`: the level slider 0..9, the fine
// sliders 1..255. The actions are not set.
AccelerationControls make_acceleration_controls(ui::View& tab,
                                                const std::function<std::string(std::string_view)>& localize);

// What the tab needs of the pane.
struct AccelerationServices {
    PaneDriver* driver = nullptr;
    // The active device's description, or null.
    std::function<const cf::Dictionary*()> device;
    // The pane's restoreDefaultPrefs: (selector) -> code.
    std::function<int(int16_t selector)> restore_default_prefs;
    std::function<void()> notify_reload;
};

class TDAccelerationTab final : public AccelerationSource {
public:
    // awakeFromNib: sets the actions, turns the axis label upright, links the graph to the tab.
    TDAccelerationTab(AccelerationControls controls, AccelerationServices services);
    ~TDAccelerationTab() override;
    TDAccelerationTab(const TDAccelerationTab&) = delete;
    TDAccelerationTab& operator=(const TDAccelerationTab&) = delete;

    void onReload();
    void onRestoreDefaults();
    void setAccelSpeed();
    void setFineSlow();
    void setFineQuick();

    bool getAccelLevels(accel_settings& levels) override;
    bool getAccelTable(accel_table& table) override;
    int putAccelTable(accel_table table);
    [[nodiscard]] int16_t the_type() const override { return the_type_; }

    [[nodiscard]] const AccelerationControls& controls() const { return controls_; }

private:
    void set_fine(std::size_t column, bool slow_end);

    AccelerationControls controls_;
    AccelerationServices services_;
    int16_t the_type_ = 1;
};

} // namespace corvane::mouse_pane
