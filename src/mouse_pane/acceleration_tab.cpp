/*
 * Lays out and drives the acceleration tab. make_acceleration_controls builds the controls, and
 * the TDAccelerationTab constructor wires their actions to its methods and lends itself to the
 * graph as its AccelerationSource. onReload fixes the device type first, since both the level slot
 * and the table item depend on it, then fills the sliders from the driver. Each slider action
 * reads the current data from the driver, changes its part and writes the whole block back, so
 * other types' bytes and the thresholds survive.
 */
#include "mouse_pane/acceleration_tab.h"

#include "mouse_pane/dirt_handler.h"

#include <algorithm>
#include <cmath>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {

constexpr int kLowestMultiplier = 1;
constexpr int kHighestMultiplier = 255;

template <typename T>
std::shared_ptr<T> named(std::shared_ptr<T> view, const char* name) {
    view->set_name(name);
    return view;
}

std::shared_ptr<ui::TextField> label(ui::Rect frame, std::string text) {
    auto field = std::make_shared<ui::TextField>(frame, std::move(text));
    field->set_editable(false);
    field->set_draws_background(false);
    return field;
}

// Rounds to nearest, halves away from zero: 4.5 gives 5.
int slider_int(const ui::Slider& slider) {
    return static_cast<int>(std::lround(slider.double_value()));
}

} // namespace

// An explicit index is returned even outside 1 to 4; such a value later selects the last level
// slot and table item.
int16_t accel_device_type(const cf::Dictionary* description) {
    const cf::Value index = find_dirt_key(description, "AccelerationTableIndex");
    if (const auto value = index.as_integer())
        return static_cast<int16_t>(*value);
    const cf::Value dev_type = find_dirt_key(description, "DevType");
    if (const auto value = dev_type.as_integer()) {
        if (*value == 1)
            return 2;
        if (*value == 2)
            return 1;
        return 5;
    }
    return 1;
}

void interpolateAccelTable(accel_table& table, int16_t low, int16_t high) {
    auto& rows = table.multiplier_rows;
    int step = 0;
    // When the slow end exceeds the quick end, step stays 0: the quick end is reset to low and the
    // inner columns all become low, a flat row.
    if (low > high)
        rows[kAccelMiddleRow][kAccelQuickColumn] = static_cast<uint8_t>(low);
    else
        step = high - low;
    // Only inner columns 1 to 10 are computed, with integer division; column 0 keeps what the
    // caller stored. Example: low 10, high 43 gives step 33, column 1 = 10 + 33 / 11 = 13 and
    // column 10 = 10 + 330 / 11 = 40.
    for (int c = 1; c <= 10; ++c)
        rows[kAccelMiddleRow][static_cast<std::size_t>(c)] = static_cast<uint8_t>(low + (c * step) / 11);
    // Rows below the middle are built downward from it, each 4/5 of the next row up and never
    // under 1: a middle value of 40 gives 32, 25, 20, 16 for rows 3 to 0.
    for (std::size_t r = kAccelMiddleRow; r-- > 0;)
        for (std::size_t c = 0; c < accel_table::kColumnCount; ++c)
            rows[r][c] = static_cast<uint8_t>(std::max(4 * rows[r + 1][c] / 5, 1));
    // Rows above the middle grow by 6/5 per row and stop at 255: 40 gives 48, 57, 68, 81 in turn.
    // The arithmetic runs in int, so 6 * 255 does not wrap before the cap.
    for (std::size_t r = kAccelMiddleRow + 1; r < accel_table::kRowCount; ++r)
        for (std::size_t c = 0; c < accel_table::kColumnCount; ++c)
            rows[r][c] = static_cast<uint8_t>(std::min(6 * rows[r - 1][c] / 5, 255));
}

AccelerationControls
make_acceleration_controls(ui::View& tab, const std::function<std::string(std::string_view)>& localize) {
    const double width = tab.frame().width;
    const double height = tab.frame().height;
    AccelerationControls c;

    // The graph on the left, its axis labels beside and below it.
    const ui::Rect graph{44, 52, std::min(260.0, width / 2), std::max(height - 72, 100.0)};
    c.accelGraph = named(std::make_shared<TDAccelerationGraph>(graph), "accelGraph");
    (void)tab.add_subview(c.accelGraph);
    // The label's frame is as wide as the graph is tall; the constructor rotates it 90 degrees so
    // it runs along the graph's side.
    c.ordinateLabelText =
        named(label({graph.x - 4, graph.y, graph.height, 16}, localize("keyAccelOrdinateLabel")),
              "ordinateLabelText");
    c.ordinateLabelText->set_alignment(ui::TextAlignment::Center);
    (void)tab.add_subview(c.ordinateLabelText);
    auto abscissa = label({graph.x, graph.y - 22, graph.width, 16}, localize("keyAccelAbscissaLabel"));
    abscissa->set_alignment(ui::TextAlignment::Center);
    (void)tab.add_subview(abscissa);

    // The sliders on the right, each under its title, with the ends named below.
    const double left = graph.max_x() + 30;
    // The slider width never drops below 120, even in a narrow tab.
    const double slider_width = std::max(width - left - 20, 120.0);
    double top = graph.max_y();
    // Each call stacks one block (title, slider, end labels) 78 points under the previous one,
    // starting at the graph's top edge, and returns the slider, which starts at its minimum.
    const auto add_slider = [&](const char* name, const char* title_key, const char* low_key,
                                const char* high_key, double minimum, double maximum) {
        (void)tab.add_subview(label({left, top - 16, slider_width, 16}, localize(title_key)));
        auto slider = named(std::make_shared<ui::Slider>(ui::Rect{left, top - 42, slider_width, 24}, minimum,
                                                         maximum, minimum),
                            name);
        (void)tab.add_subview(slider);
        auto low = label({left, top - 58, slider_width / 2, 14}, localize(low_key));
        low->set_font(ui::Font::small_system());
        auto high = label({left + slider_width / 2, top - 58, slider_width / 2, 14}, localize(high_key));
        high->set_font(ui::Font::small_system());
        high->set_alignment(ui::TextAlignment::Right);
        (void)tab.add_subview(low);
        (void)tab.add_subview(high);
        top -= 78;
        return slider;
    };
    c.accelerationSpeed =
        add_slider("accelerationSpeed", "keyAccelLevel", "keyAccelLevelOff", "keyAccelLevelHigh", 0, 9);
    // Ten ticks over 0 to 9 with tick values only, so the level slider stops on whole levels.
    c.accelerationSpeed->set_number_of_tick_marks(10);
    c.accelerationSpeed->set_tick_mark_values_only(true);
    c.fineSlowSpeed = add_slider("fineSlowSpeed", "keyAccelFineSlow", "keyAccelFineLess", "keyAccelFineMore",
                                 kLowestMultiplier, kHighestMultiplier);
    c.fineQuickSpeed = add_slider("fineQuickSpeed", "keyAccelFineQuick", "keyAccelFineLess",
                                  "keyAccelFineMore", kLowestMultiplier, kHighestMultiplier);

    c.restoreDefaults =
        named(std::make_shared<ui::Button>(ui::Rect{width - 180, 12, 160, 32}, ui::ButtonType::Push,
                                           localize("keyRestoreDefaults")),
              "restoreDefaults");
    (void)tab.add_subview(c.restoreDefaults);
    return c;
}

TDAccelerationTab::TDAccelerationTab(AccelerationControls controls, AccelerationServices services)
    : controls_(std::move(controls)), services_(std::move(services)) {
    controls_.ordinateLabelText->set_frame_rotation(90);
    controls_.accelGraph->setAccelTab(this);
    controls_.accelerationSpeed->set_action([this](ui::ActionSender&) { setAccelSpeed(); }, "setAccelSpeed:");
    controls_.fineSlowSpeed->set_action([this](ui::ActionSender&) { setFineSlow(); }, "setFineSlow:");
    controls_.fineQuickSpeed->set_action([this](ui::ActionSender&) { setFineQuick(); }, "setFineQuick:");
    controls_.restoreDefaults->set_action([this](ui::ActionSender&) { onRestoreDefaults(); },
                                          "onRestoreDefaults:");
}

TDAccelerationTab::~TDAccelerationTab() {
    // The graph may outlive the tab in its view tree.
    if (controls_.accelGraph && controls_.accelGraph->accelTab() == this)
        controls_.accelGraph->setAccelTab(nullptr);
}

// True only with a driver and a read that answers 1 or more; that read fills levels.
bool TDAccelerationTab::getAccelLevels(accel_settings& levels) {
    return services_.driver != nullptr && services_.driver->driverAccessGlobalData(
                                              dr::kGlobalAcceleration, dr::ItemDirection::Read, levels) > 0;
}

// The raw bytes are decoded before table is touched, so on any failure the caller's table stays as
// it was.
bool TDAccelerationTab::getAccelTable(accel_table& table) {
    if (services_.driver == nullptr)
        return false;
    std::array<uint8_t, accel_table::kSize> bytes{};
    if (services_.driver->driverAccessGlobalData(accel_table_item(the_type_), dr::ItemDirection::Read,
                                                 bytes) <= 0)
        return false;
    const auto decoded = accel_table::decode(bytes);
    if (!decoded)
        return false;
    table = *decoded;
    return true;
}

// Returns -1 without a driver, else the driver's own result for the write.
int TDAccelerationTab::putAccelTable(accel_table table) {
    if (services_.driver == nullptr)
        return -1;
    std::array<uint8_t, accel_table::kSize> bytes = table.encode();
    return services_.driver->driverAccessGlobalData(accel_table_item(the_type_), dr::ItemDirection::Write,
                                                    bytes);
}

void TDAccelerationTab::onReload() {
    // The type is set before any read, because getAccelTable picks its item from it.
    the_type_ = accel_device_type(services_.device ? services_.device() : nullptr);
    accel_settings levels{};
    // A failed level read leaves every slider as it was and skips the redraw.
    if (!getAccelLevels(levels))
        return;
    controls_.accelerationSpeed->set_int_value(levels[accel_level_index(the_type_)]);
    accel_table table;
    if (!getAccelTable(table))
        return;
    controls_.fineSlowSpeed->set_int_value(table.multiplier_rows[kAccelMiddleRow][kAccelSlowColumn]);
    controls_.fineQuickSpeed->set_int_value(table.multiplier_rows[kAccelMiddleRow][kAccelQuickColumn]);
    controls_.accelGraph->set_needs_display();
}

void TDAccelerationTab::onRestoreDefaults() {
    if (services_.restore_default_prefs)
        (void)services_.restore_default_prefs(kRestoreAccelerationSelector);
    // The reload is requested whatever the restore returns.
    if (services_.notify_reload)
        services_.notify_reload();
}

void TDAccelerationTab::setAccelSpeed() {
    accel_settings levels{};
    // Reading first means only this type's byte changes when the block is written back; without a
    // driver the read already fails, so the write below always has one.
    if (!getAccelLevels(levels))
        return;
    // The clamp keeps the value within a byte; the slider itself spans 0 to 9.
    levels[accel_level_index(the_type_)] =
        static_cast<uint8_t>(std::clamp(slider_int(*controls_.accelerationSpeed), 0, 255));
    (void)services_.driver->driverAccessGlobalData(dr::kGlobalAcceleration, dr::ItemDirection::Write, levels);
    controls_.accelGraph->set_needs_display();
}

void TDAccelerationTab::set_fine(std::size_t column, bool slow_end) {
    accel_table table;
    if (!getAccelTable(table))
        return;
    const auto multiplier = [](const ui::Slider& slider) {
        return static_cast<int16_t>(std::clamp(slider_int(slider), kLowestMultiplier, kHighestMultiplier));
    };
    // Both ends come from the sliders, not from the table, so the other end follows its slider
    // too. Example: slow moved to 50 while quick reads 30 gives low 50 above high 30, and the
    // quick end becomes 50 as well.
    const int16_t low = multiplier(*controls_.fineSlowSpeed);
    const int16_t high = multiplier(*controls_.fineQuickSpeed);
    table.multiplier_rows[kAccelMiddleRow][column] = static_cast<uint8_t>(slow_end ? low : high);
    interpolateAccelTable(table, low, high);
    (void)putAccelTable(table);
    controls_.accelGraph->set_needs_display();
}

void TDAccelerationTab::setFineSlow() {
    set_fine(kAccelSlowColumn, true);
}

void TDAccelerationTab::setFineQuick() {
    set_fine(kAccelQuickColumn, false);
}

} // namespace corvane::mouse_pane
