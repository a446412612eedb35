/*
 * Reads an image's pixel size from a PNG header without decoding pixels, and builds bundle images
 * from it. For a resource whose PNG header cannot be read, load_bundle_image still succeeds with a
 * size of zero, which ImageView treats as unknown.
 */
#include "platform/ui/image.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace corvane::ui {

base::Result<Size> read_png_size(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return base::Error(base::kFnfErr, file.string() + ": cannot be opened");
    // The first 24 bytes hold the PNG signature, the first chunk's length and type, and then the
    // width and height, as the PNG format lays them out.
    std::array<unsigned char, 24> header{};
    stream.read(reinterpret_cast<char*>(header.data()), header.size());
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A file shorter than 24 bytes also fails here, because gcount then falls short.
    if (stream.gcount() != static_cast<std::streamsize>(header.size()) ||
        !std::equal(std::begin(signature), std::end(signature), header.begin()) ||
        std::string_view(reinterpret_cast<const char*>(header.data()) + 12, 4) != "IHDR")
        return base::Error(base::kParamErr, file.string() + ": not a PNG file");
    // PNG stores numbers big-endian; the width starts at byte 16 and the height at byte 20.
    auto big_endian = [&](size_t at) {
        return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) |
               (uint32_t{header[at + 2]} << 8) | uint32_t{header[at + 3]};
    };
    return Size{static_cast<double>(big_endian(16)), static_cast<double>(big_endian(20))};
}

base::Result<ImagePointer> load_bundle_image(const cf::Bundle& bundle, std::string_view name,
                                             std::string_view type) {
    auto path = bundle.resource_path(name, type);
    if (!path.ok())
        return path.error();
    Size size;
    // Any failure, including a file that is not a PNG, is dropped here and leaves the size at
    // zero.
    if (auto png = read_png_size(*path); png.ok())
        size = *png;
    return std::make_shared<Image>(std::string(name), size, *path);
}

} // namespace corvane::ui
