// Measuring text, as a port: the views ask a TextMetrics how wide a piece of text is and how tall a
// line of a font is, and lay text out from that (text_layout.h). `FixedTextMetrics` gives every
// character the same advance and every line the same height for a font size, so tests can compute
// layouts by hand; a real backend (the snapshot renderer's) measures with a font engine.
//
// Measuring never fails and never calls back.
#pragma once

#include "platform/ui/font.h"

#include <string_view>

namespace corvane::ui {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    // The advance of the text on one line (no wrapping, no padding).
    [[nodiscard]] virtual double width(std::string_view text, const Font& font) const = 0;
    // The height of one line of the font.
    [[nodiscard]] virtual double line_height(const Font& font) const = 0;
    // The part of a line below the baseline (for painters that draw on a baseline).
    [[nodiscard]] virtual double descent(const Font& font) const = 0;
};

// Each character (code point) advances `advance_per_point` × the font size; each line is
// `line_height_per_point` × the font size tall, of which a fifth lies below the baseline. The defaults
// give a 13-point font 6.5-point characters and 16.25-point lines; bold does not change either.
class FixedTextMetrics final : public TextMetrics {
public:
    explicit FixedTextMetrics(double advance_per_point = 0.5, double line_height_per_point = 1.25)
        : advance_per_point_(advance_per_point), line_height_per_point_(line_height_per_point) {}

    [[nodiscard]] double width(std::string_view text, const Font& font) const override;
    [[nodiscard]] double line_height(const Font& font) const override;
    [[nodiscard]] double descent(const Font& font) const override;

private:
    double advance_per_point_;
    double line_height_per_point_;
};

} // namespace corvane::ui
