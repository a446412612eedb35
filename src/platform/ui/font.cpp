/*
 * Formats a font as its name (or "System"), a style suffix and its size, so bold 12.5-point system
 * is "System-Bold 12.5".
 */
#include "platform/ui/font.h"

#include "platform/ui/geometry.h"

namespace corvane::ui {

std::string to_string(const Font& font) {
    std::string text = font.is_system() ? "System" : font.name;
    if (font.bold || font.italic)
        text += std::string("-") + (font.bold ? "Bold" : "") + (font.italic ? "Italic" : "");
    return text + " " + format_number(font.size);
}

} // namespace corvane::ui
