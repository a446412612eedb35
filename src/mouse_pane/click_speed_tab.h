// The click-speed tab's chording speed: a slider over the driver's chording-speed record (global item 9,
// 4 bytes: a 16-bit speed, then 16 bits of 0). The slider runs the other way from the stored speed (fast
// on the right), in steps of 16; a speed below 48 turns chording off (0), shown by the dim picture.
//
// A read that does not answer 1 or more leaves the controls as they were; a failed read before a write
// writes nothing. Single-threaded; nothing calls back.
#pragma once

#include "mouse_pane/pane_driver.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/slider.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace corvane::mouse_pane {

inline constexpr char kChordSpeedImage[] = "chordSpeed";
inline constexpr char kChordTestImage[] = "chordTest";
inline constexpr char kChordDimImage[] = "chordDim";

// The slider's value for a stored speed: min + max - (speed + 8) / 16, kept within the bounds.
int chord_slider_value(int16_t stored_speed, int minimum, int maximum);
// The speed stored for a slider value: (min + max - value) * 16 in 16 bits; 47 or less is 0 (off).
int16_t chord_speed_for_slider(int value, int minimum, int maximum);

class TDClickSpeedTab {
public:
    using Images = std::function<ui::ImagePointer(std::string_view name)>;

    TDClickSpeedTab(PaneDriver& driver, ui::Slider& slider, ui::ImageView& icon, Images images)
        : driver_(driver), slider_(slider), icon_(icon), images_(std::move(images)) {}

    // The slider and picture from the driver's record.
    void onReload();
    // The slider moved: the new speed into the driver.
    void setChordSpeed();

private:
    bool read_record(std::array<uint8_t, 4>& record);
    void show_speed(int16_t speed);

    PaneDriver& driver_;
    ui::Slider& slider_;
    ui::ImageView& icon_;
    Images images_;
};

} // namespace corvane::mouse_pane
