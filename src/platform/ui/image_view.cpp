/*
 * Draws one shared image inside the view's bounds. image_rect works out the placement from the
 * scaling mode and the image's size, and draw hands that rectangle to the painter. Both setters
 * request a redraw, so the next draw uses the new placement.
 */
#include "platform/ui/image_view.h"

#include <algorithm>

namespace corvane::ui {

ImageView::ImageView(Rect frame, ImagePointer image) : Control(frame), image_(std::move(image)) {}

void ImageView::set_image(ImagePointer image) {
    image_ = std::move(image);
    set_needs_display();
}

void ImageView::set_scaling(ImageScaling scaling) {
    scaling_ = scaling;
    set_needs_display();
}

// Example: bounds 100x50 and an image of 200x50 under ProportionallyDown give factor min(0.5, 1) =
// 0.5, so the image is 100x25, centred 12.5 above the bottom edge. Under None, an image larger
// than the bounds keeps its size and overflows evenly on both sides.
Rect ImageView::image_rect() const {
    if (!image_)
        return {};
    const Rect area = bounds();
    Size size = image_->size();
    // A zero or negative size is the one that load_bundle_image and image_named leave when the
    // size is unknown.
    if (size.width <= 0 || size.height <= 0 || scaling_ == ImageScaling::AxesIndependently)
        return area; // an image of unknown size fills the frame
    if (scaling_ == ImageScaling::ProportionallyDown &&
        (size.width > area.width || size.height > area.height)) {
        const double factor = std::min(area.width / size.width, area.height / size.height);
        size = {size.width * factor, size.height * factor};
    }
    return {area.mid_x() - size.width / 2, area.mid_y() - size.height / 2, size.width, size.height};
}

void ImageView::draw(DrawContext& context) {
    // A disabled view draws its image at half opacity.
    if (image_)
        context.painter.draw_image(*image_, image_rect(), is_enabled() ? 1.0 : 0.5);
}

} // namespace corvane::ui
