// The chording-speed slider of the click-speed tab over the in-process simulated mouse driver.
#include "driverapi/requests.h"
#include "mouse_pane/click_speed_tab.h"
#include "platform/iokit_host/in_process_backend.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/run_loop.h"
#include "simdrivers/simulation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace corvane::mouse_pane {
namespace {

namespace dr = driverapi;

TEST(ChordSpeed, SliderAndStoredSpeedConvertBothWays) {
    struct Case {
        int16_t stored;
        int minimum;
        int maximum;
        int slider;
    };
    // The expected values fit slider = minimum + maximum − (stored + 8) / 16, clamped to the
    // bounds. For example, 450 with bounds 5..40 gives 458 / 16 = 28, and 45 − 28 = 17. The value
    // 2000 gives 125 steps, which clamps to 0.
    for (const Case& c : std::vector<Case>{{8, 0, 40, 39},   // q = 1
                                           {7, 0, 40, 40},   // q = 0
                                           {0, 0, 40, 40},   // off: the slider at its right end
                                           {-40, 0, 40, 40}, // q = -2, kept within the bounds
                                           {2000, 0, 40, 0},
                                           {450, 5, 40, 17}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(chord_slider_value(c.stored, c.minimum, c.maximum), c.slider);
    }
    // The reverse with minimum 0 is (maximum − slider) × 16, and anything under 48 is stored as 0
    // (off). So 30 gives 10 × 16 = 160, and 38 gives 2 × 16 = 32, which becomes 0.
    EXPECT_EQ(chord_speed_for_slider(30, 0, 40), 160);
    EXPECT_EQ(chord_speed_for_slider(38, 0, 40), 0) << "32 is below 48: chording off";
    EXPECT_EQ(chord_speed_for_slider(37, 0, 40), 48);
    EXPECT_EQ(chord_speed_for_slider(40, 0, 40), 0);
}

class ChordSpeedTab : public ::testing::Test {
protected:
    void SetUp() override {
        // A return of 1 counts as a connected channel; every later driver call in the fixture goes
        // through it.
        ASSERT_EQ(channel.ConnectToDriver(), 1);
        base::ByteWriter writer;
        // The claim record is this process's uid as an i32, the Claim action and a zero u16.
        // Writing it to kGlobalActiveUser makes this process the active user before any test reads
        // or writes the chord speed.
        writer.put_i32(static_cast<int32_t>(getuid()))
            .put_u16(static_cast<uint16_t>(dr::ActiveUserAction::Claim))
            .put_u16(0);
        std::vector<uint8_t> claim = writer.bytes();
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalActiveUser, dr::ItemDirection::Write, claim), 0);
    }
    void store(int16_t speed) {
        // The chord-speed record is four bytes. The speed fills the first two in host byte order
        // through memcpy, and the rest stay zero.
        std::array<uint8_t, 4> record{};
        std::memcpy(record.data(), &speed, 2);
        // A result of at least 1 is taken as a written record; ASSERT_GE ends only this helper on
        // failure, not the calling test.
        ASSERT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalChordSpeed, dr::ItemDirection::Write, record),
                  1);
    }
    int16_t stored() {
        std::array<uint8_t, 4> record{};
        EXPECT_GE(dr::TDAccessGlobalData(channel, dr::kGlobalChordSpeed, dr::ItemDirection::Read, record), 1);
        int16_t speed = 0;
        std::memcpy(&speed, record.data(), 2);
        return speed;
    }
    // Returns "-" when the icon has no image, so a comparison failure still prints something
    // readable.
    std::string icon_name() { return icon.image() ? icon.image()->name() : "-"; }

    simdrivers::Simulation simulation;
    iokit_host::InProcessDriverServices services{simulation.registry()};
    dr::DriverChannel channel{services};
    PaneDriver driver{channel};
    // Bounds 0..40 match the conversion cases above; the starting value 20 is overwritten by
    // onReload.
    ui::Slider slider{{}, 0, 40, 20};
    ui::ImageView icon;
    // The image loader makes an image that carries only its name, so icon_name reports which
    // picture the tab picked.
    TDClickSpeedTab tab{driver, slider, icon, [](std::string_view name) {
                            return std::make_shared<ui::Image>(std::string(name), ui::Size{});
                        }};
};

TEST_F(ChordSpeedTab, ReloadsFromAndWritesToTheDriver) {
    store(450);
    tab.onReload();
    EXPECT_EQ(slider.int_value(), 12); // 40 - (458 / 16 = 28)
    EXPECT_EQ(icon_name(), kChordSpeedImage);

    // 30 converts to (40 − 30) × 16 = 160.
    slider.set_int_value(30);
    tab.setChordSpeed();
    EXPECT_EQ(stored(), 160);
    // 39 gives 1 × 16 = 16, below 48, so 0 is stored and the icon switches to the dim picture.
    slider.set_int_value(39);
    tab.setChordSpeed();
    EXPECT_EQ(stored(), 0) << "too fast to tell from a press: off";
    EXPECT_EQ(icon_name(), kChordDimImage);
}

TEST_F(ChordSpeedTab, AFailedReadChangesNothing) {
    store(450);
    tab.onReload();
    // Injects an error on the next kTDTransferCall selector call. The tab reads the stored speed
    // before writing, so the failed read stops the write.
    simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 1,
                                  iokit::kIOReturnError, 0);
    slider.set_int_value(30);
    tab.setChordSpeed();
    EXPECT_EQ(stored(), 450) << "nothing written after a failed read";
    simulation.faults().fail_call(simdrivers::FaultPoint::Selector, dr::kTDTransferCall, 1,
                                  iokit::kIOReturnError, 0);
    // This time the failed read comes during onReload, and the slider keeps the value set by hand
    // instead of being reset.
    tab.onReload();
    EXPECT_EQ(slider.int_value(), 30) << "the slider stays";
}

TEST_F(ChordSpeedTab, AChordOverThePictureShowsTheTestPictureForHalfASecond) {
    runloop::ManualClock clock;
    runloop::RunLoop loop(clock);
    bool warning = false;
    std::optional<ui::Point> pointer = ui::Point{40, 40};
    icon.set_frame({10, 10, 64, 64});
    // The chord test needs a run loop for its half-second timer, a query for whether a warning
    // shows, and the pointer position, which must fall inside the icon's frame.
    tab.setChordTest({&loop, [&warning] { return warning; }, [&pointer] { return pointer; }});
    store(450);
    tab.onReload();

    tab.onChord();
    EXPECT_EQ(icon_name(), kChordTestImage);
    // The manual clock only moves when it is advanced. The press at 0 ms would end at 500 ms, but
    // the press at 400 ms restarts it, so the test picture stays at 800 ms and is gone at 900 ms.
    advance_and_run(loop, clock, std::chrono::milliseconds(400));
    tab.onChord(); // a second press starts the half second again
    advance_and_run(loop, clock, std::chrono::milliseconds(400));
    EXPECT_EQ(icon_name(), kChordTestImage);
    advance_and_run(loop, clock, std::chrono::milliseconds(100));
    EXPECT_EQ(icon_name(), kChordSpeedImage);
    EXPECT_FALSE(tab.chordTestRunning());

    // Pressed elsewhere, or while the pane shows a warning: the picture stays.
    pointer = ui::Point{200, 40};
    // x = 200 lies outside the icon's frame, which spans x 10..74.
    tab.onChord();
    EXPECT_EQ(icon_name(), kChordSpeedImage);
    pointer = ui::Point{40, 40};
    warning = true;
    tab.onChord();
    EXPECT_EQ(icon_name(), kChordSpeedImage);
    EXPECT_FALSE(tab.chordTestRunning());
}

} // namespace
} // namespace corvane::mouse_pane
