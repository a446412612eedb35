// A Painter that draws with cairo onto a surface whose y axis points down; the painter turns the view
// model's y-up coordinates over once at the start.
#pragma once

#include "platform/ui/painter.h"
#include "platform/ui/text_metrics.h"

#include <cairo.h>

namespace corvane::ui::snapshot {

class CairoPainter final : public Painter {
public:
    // `height` is the drawing's height in points; `scale` pixels per point.
    CairoPainter(cairo_t* context, const TextMetrics& metrics, double height, double scale);

    void save() override;
    void restore() override;
    void concat(const AffineTransform& transform) override;
    void clip(const Rect& rect) override;
    void fill_rect(const Rect& rect, const Color& color) override;
    void stroke_rect(const Rect& rect, const Color& color, double line_width) override;
    void fill_path(const Path& path, const Color& color) override;
    void stroke_path(const Path& path, const Color& color, double line_width) override;
    void draw_text(std::string_view text, Point origin, const TextStyle& style) override;
    void draw_image(const Image& image, const Rect& rect, double opacity) override;

private:
    void set_color(const Color& color);
    void add_path(const Path& path);

    cairo_t* context_;
    const TextMetrics& metrics_;
};

// Chooses the cairo face that stands for a font.
void select_font(cairo_t* context, const Font& font);

} // namespace corvane::ui::snapshot
