// Images as the view model knows them: a name, the file they came from (when any) and a size. The model
// never decodes pixels; a painter that draws pixels reads the file itself.
//
// `load_bundle_image` finds "<name>.<type>" among a bundle's resources. The size is read from a PNG
// file's header; other formats get the size the caller gives (a view then draws them in its frame).
// Errors: kFnfErr for a missing resource, kParamErr for a bad name (see Bundle).
#pragma once

#include "platform/base/result.h"
#include "platform/cf/bundle.h"
#include "platform/ui/geometry.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::ui {

class Image {
public:
    Image(std::string name, Size size, std::filesystem::path file = {})
        : name_(std::move(name)), size_(size), file_(std::move(file)) {}

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] Size size() const { return size_; }
    void set_size(Size size) { size_ = size; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }
    // Drawn upside down (the platform's flipped images).
    [[nodiscard]] bool is_flipped() const { return flipped_; }
    void set_flipped(bool flipped) { flipped_ = flipped; }

private:
    std::string name_;
    Size size_;
    std::filesystem::path file_;
    bool flipped_ = false;
};

using ImagePointer = std::shared_ptr<Image>;

base::Result<ImagePointer> load_bundle_image(const cf::Bundle& bundle, std::string_view name,
                                             std::string_view type);

// The width and height stored in a PNG file's header, or kParamErr when the file is not a PNG.
base::Result<Size> read_png_size(const std::filesystem::path& file);

} // namespace corvane::ui
