/*
 * Fixed metrics scale linearly with the font size, and widths count code points rather than bytes,
 * so a two-byte character counts as one.
 */
#include "platform/ui/text_metrics.h"

#include "platform/ui/internal/utf8.h"

namespace corvane::ui {

double FixedTextMetrics::width(std::string_view text, const Font& font) const {
    return static_cast<double>(internal::character_count(text)) * advance_per_point_ * font.size;
}

double FixedTextMetrics::line_height(const Font& font) const {
    return line_height_per_point_ * font.size;
}

double FixedTextMetrics::descent(const Font& font) const {
    // A fifth of the line height: a 13-point font with the default factors has 16.25-point lines
    // and a descent of 3.25.
    return line_height(font) / 5.0;
}

} // namespace corvane::ui
