/*
 * Checks clipboard requests before the backend's do_clear and do_put_flavor see them, and builds
 * the two text flavours' bytes from UTF-8.
 */
#include "platform/workspace/clipboard.h"

#include "platform/ae/descriptor.h"
#include "platform/base/macroman.h"

namespace corvane::workspace {

using base::Error;
using base::Status;

Status Clipboard::clear() {
    return do_clear();
}

// Checks run in order: flavour, then even length for 'utxt', then size. The first failure is
// returned and the backend is not called.
Status Clipboard::put_flavor(FourCharCode flavor, std::span<const uint8_t> data) {
    if (flavor != kScrapFlavorTypeText && flavor != kScrapFlavorTypeUnicode)
        return Error(base::kParamErr, "the clipboard carries only 'TEXT' and 'utxt', not '" +
                                          base::fourcc_to_string(flavor) + "'");
    if (flavor == kScrapFlavorTypeUnicode && data.size() % 2 != 0)
        return Error(base::kParamErr, "'utxt' data of " + std::to_string(data.size()) + " bytes");
    if (data.size() > kMaxFlavorSize)
        return Error(base::kParamErr, "a clipboard flavour of " + std::to_string(data.size()) + " bytes");
    return do_put_flavor(flavor, data);
}

std::vector<uint8_t> text_flavor_data(std::string_view utf8) {
    // The conversion is lossy, so the result is taken without an error check.
    const std::string bytes = *base::macroman::from_utf8(utf8, base::macroman::Conversion::Lossy);
    return {bytes.begin(), bytes.end()};
}

base::Result<std::vector<uint8_t>> unicode_flavor_data(std::string_view utf8) {
    // The 'utxt' bytes come from the Apple event text descriptor's encoding, and its error is
    // passed on.
    auto descriptor = ae::Descriptor::unicode_text(utf8);
    if (!descriptor)
        return descriptor.error();
    return descriptor->bytes();
}

} // namespace corvane::workspace
