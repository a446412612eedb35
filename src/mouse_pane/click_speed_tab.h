// The click-speed tab's chording speed: a slider over the driver's chording-speed record (global item 9,
// 4 bytes: a 16-bit speed, then 16 bits of 0). The slider runs the other way from the stored speed (fast
// on the right), in steps of 16; a speed below 48 turns chording off (0), shown by the dim picture.
//
// A chord press the agent reports shows the test picture for half a second when the pointer is over the
// picture and the pane has no warning (the press was made to try the speed out).
//
// A read that does not answer 1 or more leaves the controls as they were; a failed read before a write
// writes nothing. Single-threaded; the chord test's timer calls back from the run loop, never after the
// tab is gone.
#pragma once

#include "mouse_pane/pane_driver.h"
#include "platform/runloop/run_loop.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/slider.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace corvane::mouse_pane {

inline constexpr char kChordSpeedImage[] = "chordSpeed";
inline constexpr char kChordTestImage[] = "chordTest";
inline constexpr char kChordDimImage[] = "chordDim";

// The slider's value for a stored speed: min + max - (speed + 8) / 16, kept within the bounds.
int chord_slider_value(int16_t stored_speed, int minimum, int maximum);
// The speed stored for a slider value: (min + max - value) * 16 in 16 bits; 47 or less is 0 (off).
int16_t chord_speed_for_slider(int value, int minimum, int maximum);

// What the chord test needs of the pane.
struct ChordTestServices {
    runloop::RunLoop* loop = nullptr;
    // Whether the pane has any warning bit set.
    std::function<bool()> has_warning;
    // The pointer's position in the window's content coordinates, or none.
    std::function<std::optional<ui::Point>()> pointer;
};

inline constexpr std::chrono::milliseconds kChordTestShowing{500};

class TDClickSpeedTab {
public:
    using Images = std::function<ui::ImagePointer(std::string_view name)>;

    TDClickSpeedTab(PaneDriver& driver, ui::Slider& slider, ui::ImageView& icon, Images images)
        : driver_(driver), slider_(slider), icon_(icon), images_(std::move(images)) {}

    // The slider and picture from the driver's record.
    void onReload();
    // The slider moved: the new speed into the driver.
    void setChordSpeed();
    // The agent reported a chord press.
    void onChord();
    // The chord test's time is up.
    void animateChordIcon();
    void setChordTest(ChordTestServices services) { chord_test_ = std::move(services); }
    [[nodiscard]] bool chordTestRunning() const { return chord_timer_.has_value(); }

private:
    bool read_record(std::array<uint8_t, 4>& record);
    void show_speed(int16_t speed);

    PaneDriver& driver_;
    ui::Slider& slider_;
    ui::ImageView& icon_;
    Images images_;
    ChordTestServices chord_test_;
    std::optional<runloop::Timer> chord_timer_;
};

} // namespace corvane::mouse_pane
