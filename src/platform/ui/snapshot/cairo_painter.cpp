/*
 * Implements the Painter interface on a cairo context. The constructor applies the pixel scale,
 * then flips the y axis once, so every later call draws in the view model's y-up points. Text is
 * drawn in a local space turned back upright. Images are loaded from PNG files on each call, with
 * a labelled placeholder when there are no pixels. save and restore map to cairo's state stack,
 * which also undoes concat and clip.
 */
#include "platform/ui/snapshot/cairo_painter.h"

#include <string>

namespace corvane::ui::snapshot {

void select_font(cairo_t* context, const Font& font) {
    // Maps the system font to DejaVu Sans and looks other fonts up by name through cairo's simple
    // font selection.
    const std::string family = font.is_system() ? "DejaVu Sans" : font.name;
    cairo_select_font_face(context, family.c_str(),
                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // DejaVu runs wide; a slightly smaller size keeps its lines close to the platform's.
    cairo_set_font_size(context, font.size * 0.92);
}

CairoPainter::CairoPainter(cairo_t* context, const TextMetrics& metrics, double height, double scale)
    : context_(context), metrics_(metrics) {
    // The order matters: scaling first lets the translate use points. A point (x, y) lands at
    // pixel (x·scale, (height − y)·scale). For example, with height 100 and scale 2, y 0 lands on
    // pixel row 200 and y 100 on row 0.
    cairo_scale(context_, scale, scale);
    cairo_translate(context_, 0, height);
    cairo_scale(context_, 1, -1);
}

void CairoPainter::save() {
    cairo_save(context_);
}

void CairoPainter::restore() {
    cairo_restore(context_);
}

void CairoPainter::concat(const AffineTransform& t) {
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(context_, &matrix);
}

void CairoPainter::clip(const Rect& rect) {
    cairo_rectangle(context_, rect.x, rect.y, rect.width, rect.height);
    // Intersects with the current clip; only restore widens it again.
    cairo_clip(context_);
}

void CairoPainter::set_color(const Color& color) {
    cairo_set_source_rgba(context_, color.red, color.green, color.blue, color.alpha);
}

void CairoPainter::fill_rect(const Rect& rect, const Color& color) {
    set_color(color);
    // cairo_fill consumes the path, so each call starts a fresh rectangle.
    cairo_rectangle(context_, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(context_);
}

void CairoPainter::stroke_rect(const Rect& rect, const Color& color, double line_width) {
    set_color(color);
    cairo_set_line_width(context_, line_width);
    // Half a line in, so the stroke stays inside the rectangle as the views expect.
    cairo_rectangle(context_, rect.x + line_width / 2, rect.y + line_width / 2, rect.width - line_width,
                    rect.height - line_width);
    cairo_stroke(context_);
}

void CairoPainter::add_path(const Path& path) {
    // Clears any path left in the context, so only this path's elements are filled or stroked.
    cairo_new_path(context_);
    for (const auto& element : path.elements()) {
        switch (element.kind) {
        case PathElement::Kind::MoveTo:
            cairo_move_to(context_, element.point.x, element.point.y);
            break;
        case PathElement::Kind::LineTo:
            cairo_line_to(context_, element.point.x, element.point.y);
            break;
        case PathElement::Kind::Close:
            cairo_close_path(context_);
            break;
        }
    }
}

void CairoPainter::fill_path(const Path& path, const Color& color) {
    set_color(color);
    add_path(path);
    cairo_fill(context_);
}

void CairoPainter::stroke_path(const Path& path, const Color& color, double line_width) {
    set_color(color);
    cairo_set_line_width(context_, line_width);
    add_path(path);
    cairo_stroke(context_);
}

void CairoPainter::draw_text(std::string_view text, Point origin, const TextStyle& style) {
    const std::string line(text);
    // origin is the bottom of the line box, so the baseline sits one descent above it, by the same
    // metrics layout used.
    const double baseline = origin.y + metrics_.descent(style.font);
    cairo_save(context_);
    set_color(style.color);
    select_font(context_, style.font);
    cairo_translate(context_, origin.x, baseline);
    // Flips back so glyphs stand upright. From here y grows downward from the baseline, so the
    // underline at y 2 lies 2 points below it.
    cairo_scale(context_, 1, -1);
    cairo_move_to(context_, 0, 0);
    cairo_show_text(context_, line.c_str());
    if (style.underline) {
        cairo_text_extents_t extents;
        // Measured after select_font, so the underline spans the advance of the text as drawn.
        cairo_text_extents(context_, line.c_str(), &extents);
        cairo_set_line_width(context_, 1);
        cairo_move_to(context_, 0, 2);
        cairo_line_to(context_, extents.x_advance, 2);
        cairo_stroke(context_);
    }
    // Undoes the colour, font and local flip.
    cairo_restore(context_);
}

void CairoPainter::draw_image(const Image& image, const Rect& rect, double opacity) {
    cairo_surface_t* surface = nullptr;
    // Only files with a .png extension are read, and they are read again on every draw.
    if (!image.file().empty() && image.file().extension() == ".png") {
        surface = cairo_image_surface_create_from_png(image.file().c_str());
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            surface = nullptr;
        }
    }
    if (!surface) {
        // No pixels to show: a labelled placeholder says which image goes there.
        fill_rect(rect, {0.85, 0.88, 0.95, opacity});
        stroke_rect(rect, {0.55, 0.6, 0.75, opacity}, 1);
        const Font font = Font::system(9);
        // The name is centred vertically by half a line height, 3 points in from the left.
        draw_text(image.name(), {rect.x + 3, rect.mid_y() - metrics_.line_height(font) / 2},
                  {font, {0.3, 0.3, 0.45, opacity}, false});
        return;
    }
    const double width = cairo_image_surface_get_width(surface);
    const double height = cairo_image_surface_get_height(surface);
    cairo_save(context_);
    cairo_translate(context_, rect.x, rect.y + rect.height);
    // Maps the image's pixel grid onto the rect: the top-left pixel goes to the rect's top, and a
    // negative y scale turns rows back downward. For example, a 100×50 image in a 200×100 rect
    // scales by 2 and −2.
    cairo_scale(context_, rect.width / width, -rect.height / height);
    if (image.is_flipped()) {
        // A flipped image is turned over once more, so its first row lands at the bottom of the
        // rect.
        cairo_translate(context_, 0, height);
        cairo_scale(context_, 1, -1);
    }
    cairo_set_source_surface(context_, surface, 0, 0);
    cairo_paint_with_alpha(context_, opacity);
    cairo_restore(context_);
    cairo_surface_destroy(surface);
}

} // namespace corvane::ui::snapshot
