/*
 * Measures text for layout with cairo on a private 1×1 surface and context. They are made in the
 * constructor and destroyed in the destructor, with copying deleted so each handle is destroyed
 * once. Every query sets its font with the same select_font the painter uses, so sizes, including
 * its 0.92 factor, match the drawn text. make_cairo_text_metrics hands the caller sole ownership
 * of a new instance.
 */
#include "platform/ui/snapshot/cairo_painter.h"
#include "platform/ui/snapshot/png_snapshot.h"

#include <string>

namespace corvane::ui::snapshot {
namespace {

// Measures on a scratch surface of its own.
class CairoTextMetrics final : public TextMetrics {
public:
    CairoTextMetrics()
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), context_(cairo_create(surface_)) {}
    ~CairoTextMetrics() override {
        cairo_destroy(context_);
        cairo_surface_destroy(surface_);
    }
    CairoTextMetrics(const CairoTextMetrics&) = delete;
    CairoTextMetrics& operator=(const CairoTextMetrics&) = delete;

    [[nodiscard]] double width(std::string_view text, const Font& font) const override {
        // The methods are const but change the context's font. Each one selects its font first, so
        // what an earlier query set has no effect.
        select_font(context_, font);
        const std::string line(text);
        cairo_text_extents_t extents;
        cairo_text_extents(context_, line.c_str(), &extents);
        // The advance is where the pen ends up, not the width of the ink.
        return extents.x_advance;
    }

    [[nodiscard]] double line_height(const Font& font) const override {
        select_font(context_, font);
        cairo_font_extents_t extents;
        cairo_font_extents(context_, &extents);
        // Uses cairo's recommended line spacing for the font, not ascent plus descent.
        return extents.height;
    }

    [[nodiscard]] double descent(const Font& font) const override {
        select_font(context_, font);
        cairo_font_extents_t extents;
        cairo_font_extents(context_, &extents);
        return extents.descent;
    }

private:
    cairo_surface_t* surface_;
    cairo_t* context_;
};

} // namespace

std::unique_ptr<TextMetrics> make_cairo_text_metrics() {
    return std::make_unique<CairoTextMetrics>();
}

} // namespace corvane::ui::snapshot
