// The XML pre-scan.
//
// XML pre-scan.
//
// libplist builds its tree without a depth limit and frees it recursively, so the nesting is measured here
// before it sees the bytes: one pass over the markup, no recursion. The scan splits markup the way
// libplist does (comments end at the first "-->", CDATA at the first "]]>", a tag at its first '>'), and
// refuses the constructs where two readings could disagree (a quoted '>' inside a tag, markup inside a
// DOCTYPE), so that libplist never nests deeper than the depth counted here.
//
// It also checks the text of integers, reals and dates, which libplist would otherwise read leniently
// ("12abc" as 12, "010" as octal 8, a bad date as 1970, a huge integer as a negative one).
#pragma once

#include "platform/base/result.h"
#include "platform/cf/plist_io.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cf::internal {

// A replacement the scan asks for, so that libplist reads the document as it is written.
struct TextEdit {
    size_t offset;
    size_t length;
    std::string replacement;
};

// The edits, or the reason the document is refused ("<source>: <reason>"). Runs under CLocaleScope: it
// reads reals as libplist will.
base::Result<std::vector<TextEdit>> prescan_xml(std::string_view text, std::string_view source,
                                                const PlistLimits& limits);

// The text with the edits (in offset order) applied.
std::string apply_edits(std::string_view text, const std::vector<TextEdit>& edits);

} // namespace corvane::cf::internal
