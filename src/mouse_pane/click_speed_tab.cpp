/*
 * Converts the driver's chording-speed record to and from the slider, and runs the chord-test
 * picture. onReload reads the record into the slider and picture. setChordSpeed reads the record
 * first, replaces only its 16-bit speed and writes it back. onChord shows the test picture on a
 * one-shot run-loop timer, and animateChordIcon ends the test by clearing that timer.
 */
#include "mouse_pane/click_speed_tab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace corvane::mouse_pane {

namespace dr = driverapi;

namespace {
// The highest speed treated as off: a computed speed at or below it is stored as 0.
constexpr int16_t kSlowestChordSpeed = 47;
}

int chord_slider_value(int16_t stored_speed, int minimum, int maximum) {
    // Adding 8 rounds to the nearest step of 16. With min 0 and max 10, a stored 48 gives q = 56 /
    // 16 = 3 and a value of 7; a stored 0 gives 10.
    const int q = (stored_speed + 8) / 16; // truncated toward zero
    const int value = minimum + maximum - q;
    // Speeds that map outside the slider, such as large stored values, are clamped to its ends.
    return std::max(std::min(value, maximum), minimum);
}

int16_t chord_speed_for_slider(int value, int minimum, int maximum) {
    // This is the inverse of chord_slider_value. With min 0 and max 10, value 7 gives 3 * 16 = 48,
    // which is kept. Value 8 gives 32, which is stored as 0 (off).
    const auto speed = static_cast<int16_t>(static_cast<int16_t>(minimum + (maximum - value)) * 16);
    return speed <= kSlowestChordSpeed ? int16_t{0} : speed;
}

bool TDClickSpeedTab::read_record(std::array<uint8_t, 4>& record) {
    // The read counts as successful only when the driver answers 1 or more.
    return driver_.driverAccessGlobalData(dr::kGlobalChordSpeed, dr::ItemDirection::Read, record) >= 1;
}

void TDClickSpeedTab::show_speed(int16_t speed) {
    if (images_)
        icon_.set_image(images_(speed != 0 ? kChordSpeedImage : kChordDimImage));
}

void TDClickSpeedTab::onReload() {
    std::array<uint8_t, 4> record{};
    if (!read_record(record))
        return;
    int16_t speed = 0;
    // The first two bytes hold the speed and are taken in the machine's byte order.
    std::memcpy(&speed, record.data(), sizeof speed);
    const int minimum = static_cast<int>(slider_.minimum());
    const int maximum = static_cast<int>(slider_.maximum());
    slider_.set_int_value(chord_slider_value(speed, minimum, maximum));
    show_speed(speed);
}

void TDClickSpeedTab::setChordSpeed() {
    std::array<uint8_t, 4> record{};
    // The record is read before the write so that its two trailing bytes are written back
    // unchanged.
    if (!read_record(record))
        return;
    // The slider's value is rounded to the nearest whole step before it is converted.
    const int16_t speed =
        chord_speed_for_slider(static_cast<int>(std::lround(slider_.double_value())),
                               static_cast<int>(slider_.minimum()), static_cast<int>(slider_.maximum()));
    std::memcpy(record.data(), &speed, sizeof speed);
    (void)driver_.driverAccessGlobalData(dr::kGlobalChordSpeed, dr::ItemDirection::Write, record);
    // The picture follows the computed speed even though the write's result is ignored.
    show_speed(speed);
}

void TDClickSpeedTab::onChord() {
    // The test is ignored when there is no run loop or pointer source, or while the pane shows any
    // warning.
    if (chord_test_.loop == nullptr || !chord_test_.pointer ||
        (chord_test_.has_warning && chord_test_.has_warning()))
        return;
    const std::optional<ui::Point> pointer = chord_test_.pointer();
    // The pointer is moved from window content coordinates into the icon's own, so only presses
    // over the picture count.
    if (!pointer || !icon_.bounds().contains(icon_.convert_from_root(*pointer)))
        return;
    if (images_)
        icon_.set_image(images_(kChordTestImage));
    // A second press while the picture shows starts its half second again.
    chord_timer_.reset();
    auto timer = chord_test_.loop->add_one_shot(kChordTestShowing, [this] { animateChordIcon(); });
    // If the timer cannot be scheduled, the speed picture is restored at once so the test picture
    // never stays.
    if (timer.ok())
        chord_timer_ = std::move(*timer);
    else
        animateChordIcon();
}

void TDClickSpeedTab::animateChordIcon() {
    // Dropping the timer makes chordTestRunning false again.
    chord_timer_.reset();
    if (images_)
        icon_.set_image(images_(kChordSpeedImage));
}

} // namespace corvane::mouse_pane
