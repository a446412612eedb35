// Drawing, as a port. Views draw through a Painter in their own coordinates (y up, origin at their
// bottom-left); the display walk (View::display) moves the painter's origin to each view before it
// draws it. Backends: `RecordingPainter` keeps a display list for tests; the snapshot renderer draws
// pixels with cairo. A painter never fails and never calls back.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/path.h"

#include <string_view>

namespace corvane::ui {

struct TextStyle {
    Font font;
    Color color = Color::control_text();
    bool underline = false;
};

class Painter {
public:
    virtual ~Painter() = default;

    // Saves and restores the transform and the clip.
    virtual void save() = 0;
    virtual void restore() = 0;
    // Changes the coordinates of what follows: `transform` maps the new coordinates to the old.
    virtual void concat(const AffineTransform& transform) = 0;
    void translate(double dx, double dy) { concat(AffineTransform::translation(dx, dy)); }
    void rotate(double degrees) { concat(AffineTransform::rotation(degrees)); }
    // Narrows the clip to a rectangle of the current coordinates.
    virtual void clip(const Rect& rect) = 0;

    // Marks what follows as drawn by one view (a name for display lists; drawing backends ignore it).
    virtual void begin_view(std::string_view label) { (void)label; }
    virtual void end_view() {}

    virtual void fill_rect(const Rect& rect, const Color& color) = 0;
    virtual void stroke_rect(const Rect& rect, const Color& color, double line_width) = 0;
    virtual void fill_path(const Path& path, const Color& color) = 0;
    virtual void stroke_path(const Path& path, const Color& color, double line_width) = 0;
    // One line of text whose line box has its bottom-left corner at `origin` (the baseline lies the
    // font's descent above it). Text is laid out by the views (text_layout.h), never by the painter.
    virtual void draw_text(std::string_view text, Point origin, const TextStyle& style) = 0;
    virtual void draw_image(const Image& image, const Rect& rect, double opacity) = 0;
};

} // namespace corvane::ui
