// Colours as red, green, blue and alpha components from 0 to 1, with the named colours the views use.
#pragma once

#include <string>

namespace corvane::ui {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static Color rgb(double red, double green, double blue, double alpha = 1) {
        return {red, green, blue, alpha};
    }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color red_color() { return {1, 0, 0, 1}; }
    static Color blue_color() { return {0, 0, 1, 1}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color light_gray() { return {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1}; }
    static Color dark_gray() { return {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1}; }
    // The colours the platform gives controls.
    static Color control_text() { return black(); }
    static Color disabled_control_text() { return {0.55, 0.55, 0.55, 1}; }
    static Color control_face() { return {0.96, 0.96, 0.96, 1}; }
    static Color control_border() { return {0.6, 0.6, 0.6, 1}; }
    static Color window_background() { return {0.93, 0.93, 0.93, 1}; }
    static Color text_background() { return white(); }
    static Color selection() { return {0.71, 0.84, 1.0, 1}; }
    static Color accent() { return {0.2, 0.45, 0.85, 1}; }

    bool operator==(const Color&) const = default;
};

// "#rrggbb", or "#rrggbbaa" when not opaque.
std::string to_string(const Color& color);

} // namespace corvane::ui
