// The acceleration tab and its graph over the in-process simulated mouse driver.
#include "driverapi/requests.h"
#include "mouse_pane/acceleration_tab.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/ui/recording_painter.h"
#include "platform/ui/text_metrics.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;

using Row = std::array<uint8_t, accel_table::kColumnCount>;

// With ends 20 and 75, middle row 4 steps by 5 per column (20 + 5 c over 12 columns); the other
// rows are derived from it, so column 1 runs from 9 in row 0 to 51 in row 8 with 25 in the middle.
TEST(AccelerationTable, InterpolatesTheMiddleRowAndDerivesTheOthers) {
    accel_table table;
    // Only the two end columns are set; interpolateAccelTable fills everything in between.
    table.multiplier_rows[kAccelMiddleRow][0] = 20;
    table.multiplier_rows[kAccelMiddleRow][11] = 75;
    interpolateAccelTable(table, 20, 75);
    EXPECT_EQ(table.multiplier_rows[4], (Row{20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75}));
    std::vector<int> column1;
    for (const Row& row : table.multiplier_rows)
        column1.push_back(row[1]);
    EXPECT_EQ(column1, (std::vector<int>{9, 12, 16, 20, 25, 30, 36, 43, 51}));

    // Low above high: the row is flat at low from column 1 on.
    accel_table inverted;
    // When low is above high, the row gets no downward slope: all twelve columns stay at 90.
    inverted.multiplier_rows[kAccelMiddleRow][0] = 90;
    inverted.multiplier_rows[kAccelMiddleRow][11] = 40;
    interpolateAccelTable(inverted, 90, 40);
    EXPECT_EQ(inverted.multiplier_rows[4], (Row{90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90}));

    // Never 0 below, never past a byte above.
    accel_table low;
    // With both ends at 1, every column of rows 0 to 3 is clamped up to 1 instead of reaching 0.
    low.multiplier_rows[kAccelMiddleRow][0] = 1;
    low.multiplier_rows[kAccelMiddleRow][11] = 1;
    interpolateAccelTable(low, 1, 1);
    Row ones;
    ones.fill(1);
    for (std::size_t r = 0; r < kAccelMiddleRow; ++r)
        EXPECT_EQ(low.multiplier_rows[r], ones) << "row " << r;
    accel_table high;
    // With both ends at 230, column 0 of rows 5 to 8 is clamped at 255, the largest byte.
    high.multiplier_rows[kAccelMiddleRow][0] = 230;
    high.multiplier_rows[kAccelMiddleRow][11] = 230;
    interpolateAccelTable(high, 230, 230);
    for (std::size_t r = 5; r < accel_table::kRowCount; ++r)
        EXPECT_EQ(high.multiplier_rows[r][0], 255) << "row " << r;
    EXPECT_EQ(high.thresholds, (std::array<uint16_t, 12>{})) << "thresholds are never touched";
}

TEST(AccelerationTable, DeviceTypeFromTheDescription) {
    struct Case {
        const char* name;
        cf::Value description;
        int16_t type;
        std::size_t level_byte;
        uint8_t item;
    };
    // Wraps the given entries in an inner dictionary stored under "Device" in an outer one, the
    // shape accel_device_type reads.
    const auto device = [](std::initializer_list<std::pair<const char*, cf::Value>> entries) {
        cf::Value inner = cf::Value::dictionary();
        for (const auto& [key, value] : entries)
            inner.as_dictionary()->set(key, value);
        cf::Value outer = cf::Value::dictionary();
        outer.as_dictionary()->set("Device", inner);
        return outer;
    };
    // In the cases, DevType 1 maps to type 2, DevType 2 or no key to type 1, and DevType 3 to type
    // 5; AccelerationTableIndex overrides DevType. The results follow item = 92 + type and level
    // byte = type − 1, both capped at type 5, so index 9 keeps type 9 but gets byte 4 and item 97.
    const std::vector<Case> cases = {
        {"no keys", device({}), 1, 0, 93},
        {"DevType 1", device({{"DevType", cf::Value::integer(1)}}), 2, 1, 94},
        {"DevType 2", device({{"DevType", cf::Value::integer(2)}}), 1, 0, 93},
        {"DevType 3", device({{"DevType", cf::Value::integer(3)}}), 5, 4, 97},
        {"index wins",
         device({{"DevType", cf::Value::integer(1)}, {"AccelerationTableIndex", cf::Value::integer(4)}}), 4,
         3, 96},
        {"index out of range", device({{"AccelerationTableIndex", cf::Value::integer(9)}}), 9, 4, 97},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int16_t type = accel_device_type(c.description.as_dictionary());
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(accel_level_index(type), c.level_byte);
        EXPECT_EQ(accel_table_item(type), c.item);
    }
    // A missing dictionary falls back to type 1.
    EXPECT_EQ(accel_device_type(nullptr), 1);
}

class AccelerationTab : public ::testing::Test {
protected:
    // Connects, claims the active user with this process's uid so that later writes go through,
    // stores the shipped table for the fixture's device, and reloads the tab so its controls start
    // from that table.
    void SetUp() override {
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
        // Thresholds 0, 5, ..., 55; row r, column c holds 10 + 10 r + c.
        for (std::size_t c = 0; c < accel_table::kColumnCount; ++c) {
            shipped.thresholds[c] = static_cast<uint16_t>(5 * c);
            for (std::size_t r = 0; r < accel_table::kRowCount; ++r)
                shipped.multiplier_rows[r][c] = static_cast<uint8_t>(10 + 10 * r + c);
        }
        // Item 94 is the table of type 2, the type the fixture's description resolves to.
        store_table(94, shipped);
        tab.onReload();
    }
    // Writes all five level bytes at once; the tab changes only the byte of its own type.
    void store_levels(accel_settings levels) {
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalAcceleration, dr::ItemDirection::Write, levels),
                  1);
    }
    accel_settings stored_levels() {
        accel_settings levels{};
        EXPECT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalAcceleration, dr::ItemDirection::Read, levels),
                  1);
        return levels;
    }
    void store_table(uint8_t item, const accel_table& table) {
        auto bytes = table.encode();
        ASSERT_GE(dr::TDAccessGlobalData(channel, item, dr::ItemDirection::Write, bytes), 1);
    }
    accel_table stored_table(uint8_t item) {
        std::array<uint8_t, accel_table::kSize> bytes{};
        EXPECT_GE(dr::TDAccessGlobalData(channel, item, dr::ItemDirection::Read, bytes), 1);
        // A table that fails to decode becomes a default table, so the comparison fails instead of
        // the test crashing.
        return accel_table::decode(bytes).value_or(accel_table{});
    }
    void fail_next_request() {
        // Makes exactly the next transfer call through the selector fail with kIOReturnError;
        // later calls succeed again.
        simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 1,
                                      iokit::kIOReturnError, 0);
    }
    // Paints the graph into a recording painter and returns only the drawing commands tagged
    // accelGraph.
    std::vector<std::string> graph_lines() {
        ui::RecordingPainter painter;
        controls.accelGraph->display(painter, metrics);
        return painter.lines_of("accelGraph");
    }
    // The polyline of one curve of the shipped table in a 100 x 200 graph: (threshold + 3, y + 3).
    static std::string curve(const std::function<int(std::size_t column)>& y) {
        std::string text;
        for (std::size_t c = 0; c < accel_table::kColumnCount; ++c)
            text += (c == 0 ? " M " : " L ") + std::to_string(5 * c + 3) + " " + std::to_string(y(c) + 3);
        return text;
    }
    static std::string row_curve(std::size_t row) {
        // Its values repeat SetUp's filling, 10 + 10 row + column, so it matches any row of the
        // shipped table.
        return curve([row](std::size_t c) { return static_cast<int>(10 + 10 * row + c); });
    }

    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    ui::View tab_view{ui::Rect{0, 0, 555, 330}};
    // The localizer returns each key unchanged, so labels show their keys.
    AccelerationControls controls =
        make_acceleration_controls(tab_view, [](std::string_view key) { return std::string(key); });
    cf::Value description = [] {
        cf::Value device = cf::Value::dictionary();
        device.as_dictionary()->set("DevType", cf::Value::integer(1)); // type 2: level byte 1, item 94
        return device;
    }();
    std::vector<int16_t> restored;
    int reloads = 0;
    // The restore callback records each selector it gets and reports 0; the reload callback only
    // counts its calls.
    TDAccelerationTab tab{controls, AccelerationServices{
                                        &driver,
                                        [this] { return description.as_dictionary(); },
                                        [this](int16_t selector) {
                                            restored.push_back(selector);
                                            return 0;
                                        },
                                        [this] { ++reloads; },
                                    }};
    accel_table shipped;
    ui::FixedTextMetrics metrics;
};

TEST_F(AccelerationTab, ReloadsTheDeviceTypesLevelAndMiddleRowEnds) {
    // Type 2 reads byte 1, so the level slider shows 6; the fine sliders show the ends of row 4 in
    // the shipped table: 10 + 40 + 0 = 50 and 10 + 40 + 11 = 61.
    store_levels({1, 6, 2, 3, 4});
    tab.onReload();
    EXPECT_EQ(tab.the_type(), 2);
    EXPECT_EQ(controls.accelerationSpeed->int_value(), 6);
    EXPECT_EQ(controls.fineSlowSpeed->int_value(), 50);
    EXPECT_EQ(controls.fineQuickSpeed->int_value(), 61);
    EXPECT_EQ(controls.ordinateLabelText->frame_rotation(), 90);
}

TEST_F(AccelerationTab, TheLevelSliderWritesOnlyItsTypesByte) {
    store_levels({1, 6, 2, 3, 4});
    controls.accelerationSpeed->set_int_value(8);
    tab.setAccelSpeed();
    // Only byte 1 changes from 6 to 8; the bytes of the other types are written back as read.
    EXPECT_EQ(stored_levels(), (accel_settings{1, 8, 2, 3, 4}));
}

TEST_F(AccelerationTab, TheFineSlidersWriteTheWholeInterpolatedTable) {
    // Both sliders are set, but setFineSlow carries only the slow end into the stored table.
    controls.fineSlowSpeed->set_int_value(20);
    controls.fineQuickSpeed->set_int_value(75);
    tab.setFineSlow();
    accel_table expected = shipped;
    expected.multiplier_rows[4][0] = 20;
    interpolateAccelTable(expected, 20, 75);
    EXPECT_EQ(stored_table(94), expected);
    // Column 11 of row 4 keeps the shipped 61 until setFineQuick is called.
    EXPECT_EQ(stored_table(94).multiplier_rows[4][11], 61) << "the slow end leaves the quick end alone";
    EXPECT_EQ(stored_table(94).thresholds, shipped.thresholds);

    tab.setFineQuick();
    EXPECT_EQ(stored_table(94).multiplier_rows[4], (Row{20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75}));
    // Item 93 belongs to type 1 and is never written, so it still decodes equal to a default
    // table.
    EXPECT_EQ(stored_table(93), accel_table{}) << "other types' tables stay";
}

TEST_F(AccelerationTab, AFailedReadWritesNothing) {
    store_levels({1, 6, 2, 3, 4});
    // The failed request is the read before the write, so the stored level stays 6; the same holds
    // for the table below.
    fail_next_request();
    controls.accelerationSpeed->set_int_value(8);
    tab.setAccelSpeed();
    EXPECT_EQ(stored_levels(), (accel_settings{1, 6, 2, 3, 4}));
    fail_next_request();
    controls.fineSlowSpeed->set_int_value(20);
    tab.setFineSlow();
    EXPECT_EQ(stored_table(94), shipped);
}

TEST_F(AccelerationTab, RestoreDefaultsAsksForTheAccelerationSettingsThenReloads) {
    // The click sends kRestoreAccelerationSelector exactly once, then calls for exactly one
    // reload.
    ASSERT_TRUE(controls.restoreDefaults->perform_click());
    EXPECT_EQ(restored, std::vector<int16_t>{kRestoreAccelerationSelector});
    EXPECT_EQ(reloads, 1);
}

TEST_F(AccelerationTab, GraphDisplayLists) {
    controls.accelGraph->set_frame({0, 0, 100, 200});
    const std::string frame = "stroke_rect {0 0 100 200} #000000 width=3";
    const std::string gray = "stroke_path #aaaaaa width=1";
    const std::string black = "stroke_path #000000 width=2.5";

    // A normal level: the other eight rows in gray, its own row in black.
    store_levels({0, 3, 0, 0, 0});
    std::string others;
    for (std::size_t r = 0; r < accel_table::kRowCount; ++r)
        if (r != 2)
            others += row_curve(r);
    EXPECT_EQ(graph_lines(), (std::vector<std::string>{frame, gray + others, black + row_curve(2)}));

    // Level 0: everything flat at 10.
    store_levels({0, 0, 0, 0, 0});
    // Level 0 draws all nine rows and the black curve flat at 10, the first value of the shipped
    // table.
    const std::string flat = curve([](std::size_t) { return 10; });
    std::string nine_flat;
    for (std::size_t r = 0; r < accel_table::kRowCount; ++r)
        nine_flat += flat;
    EXPECT_EQ(graph_lines(), (std::vector<std::string>{frame, gray + nine_flat, black + flat}));

    // Beyond the table: all nine rows gray, no black curve.
    store_levels({0, 12, 0, 0, 0});
    std::string all;
    for (std::size_t r = 0; r < accel_table::kRowCount; ++r)
        all += row_curve(r);
    EXPECT_EQ(graph_lines(), (std::vector<std::string>{frame, gray + all}));

    // A failed read: the frame only.
    fail_next_request();
    EXPECT_EQ(graph_lines(), std::vector<std::string>{frame});
}

} // namespace
} // namespace corvane::mouse_pane
