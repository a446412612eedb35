/*
 * Renders a window's content into an ARGB32 image surface of content size × scale pixels, rounded
 * up, through a CairoPainter, then writes it as PNG. The painter flips coordinates using the
 * content height in points, so window.display draws as it does on screen.
 */
#include "platform/ui/snapshot/png_snapshot.h"

#include "platform/ui/snapshot/cairo_painter.h"

#include <cairo.h>

#include <cmath>

namespace corvane::ui::snapshot {

base::Status write_png(Window& window, const std::filesystem::path& file, double scale) {
    const Size size = window.content_size();
    const int width = static_cast<int>(std::ceil(size.width * scale));
    // Example: 100.3 points at scale 2 is 200.6, which rounds up to 201 pixels, so no partial
    // pixel is cut off.
    const int height = static_cast<int>(std::ceil(size.height * scale));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return base::Error(base::kParamErr, "a snapshot needs a window between 1 and 16384 pixels each way");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* context = cairo_create(surface);
    {
        CairoPainter painter(context, window.text_metrics(), size.height, scale);
        window.display(painter);
    }
    cairo_destroy(context);
    // The surface outlives the context, so its pixels are still there to be written.
    const cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return base::Error(base::kIoErr, file.string() + ": " + cairo_status_to_string(status));
    return {};
}

} // namespace corvane::ui::snapshot
