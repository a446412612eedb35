/*
 * Writes a colour as lowercase hex, with each component clamped to 0–1 and scaled to 0–255.
 */
#include "platform/ui/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::ui {
namespace {

// Rounds halves away from zero: 0.5 becomes 127.5 and then 128, written "80".
int component(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

} // namespace

std::string to_string(const Color& color) {
    char text[16];
    // Alpha is tested after rounding, so an alpha of 0.999 (254.7, rounded to 255) still prints
    // six digits.
    if (component(color.alpha) == 255)
        std::snprintf(text, sizeof text, "#%02x%02x%02x", component(color.red), component(color.green),
                      component(color.blue));
    else
        std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", component(color.red), component(color.green),
                      component(color.blue), component(color.alpha));
    return text;
}

} // namespace corvane::ui
