// Fonts as the views name them: a family name (or the system font), a point size, bold and italic. A
// Font is a plain value; measuring is the TextMetrics' business, so any name is accepted.
#pragma once

#include <string>
#include <utility>

namespace corvane::ui {

inline constexpr double kSystemFontSize = 13.0;
inline constexpr double kSmallSystemFontSize = 11.0;

struct Font {
    // Empty for the system font.
    std::string name;
    double size = kSystemFontSize;
    bool bold = false;
    bool italic = false;

    static Font system(double size = kSystemFontSize) { return {"", size, false}; }
    static Font bold_system(double size = kSystemFontSize) { return {"", size, true}; }
    static Font small_system() { return {"", kSmallSystemFontSize, false}; }
    static Font named(std::string name, double size) { return {std::move(name), size, false}; }

    [[nodiscard]] bool is_system() const { return name.empty(); }
    [[nodiscard]] Font with_bold(bool value) const { return {name, size, value, italic}; }
    [[nodiscard]] Font with_italic(bool value) const { return {name, size, bold, value}; }
    bool operator==(const Font&) const = default;
};

// "System 13", "System-Bold 11", "System-Italic 12", "Lucida Grande-BoldItalic 12".
std::string to_string(const Font& font);

} // namespace corvane::ui
