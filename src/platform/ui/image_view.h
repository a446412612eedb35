// Image views: show one image (or nothing), scaled into the frame as the platform does by default:
// proportionally down when larger, centred, never enlarged.
#pragma once

#include "platform/ui/control.h"
#include "platform/ui/image.h"

namespace corvane::ui {

enum class ImageScaling { ProportionallyDown, AxesIndependently, None };

class ImageView : public Control {
public:
    explicit ImageView(Rect frame = {}, ImagePointer image = nullptr);

    [[nodiscard]] std::string_view class_name() const override { return "ImageView"; }

    [[nodiscard]] const ImagePointer& image() const { return image_; }
    void set_image(ImagePointer image);
    [[nodiscard]] ImageScaling scaling() const { return scaling_; }
    void set_scaling(ImageScaling scaling);
    // Where the image is drawn in the bounds; empty without an image.
    [[nodiscard]] Rect image_rect() const;

    void draw(DrawContext& context) override;

private:
    ImagePointer image_;
    ImageScaling scaling_ = ImageScaling::ProportionallyDown;
};

} // namespace corvane::ui
