/*
 * Picks a string-table key by size and fills it with integer-divided parts. For example, 2345678
 * bytes gives megabytes 2 and tenths 2345678 / 100000 % 10 = 3.
 */
#include "updater/size_text.h"

#include "cvg/localized_format.h"

namespace corvane::updater {

std::string size_text(int64_t bytes, const cf::StringsTable* texts) {
    if (texts == nullptr)
        return " ";
    if (bytes < 1000)
        return texts->lookup("keySizeUnderOneKilo");
    if (bytes < 1000000)
        return cvg::format_localized(texts->lookup("keySizeInKilo"), {bytes / 1000});
    int64_t megabytes = bytes / 1000000;
    int64_t tenths = bytes / 100000 % 10;
    return cvg::format_localized(texts->lookup("keySizeInMegs"), {megabytes, tenths});
}

} // namespace corvane::updater
