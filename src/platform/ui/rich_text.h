// Reading rich text: an RTF document, or an RTFD folder (its text is the "TXT.rtf" inside), into an
// AttributedString for a text view, as the platform's text views read readmes.
//
// What is kept: the text, paragraphs and line breaks ("\par", "\line" become "\n"; "\tab" a tab), bold
// and italic ("\b", "\i", each ended by a zero parameter or "\plain", and by the end of its group),
// "\'hh" escapes and raw 8-bit bytes as Mac Roman, "\uN" escapes (N a signed 16-bit number) followed by
// the "\ucN" fallback characters they replace, which are skipped, and the escaped "\\", "\{", "\}".
// Everything else is dropped: groups that are destinations ("\*" ones and the tables, information,
// pictures, headers and footers), and control words this reader does not know.
//
// Errors: kParamErr for text that does not begin with "{\rtf", a "}" without its "{", groups nested
// deeper than 128, or a "\'" without two hexadecimal digits; kFnfErr, kIoErr or kParamErr from reading
// a file (links are not followed; at most 4 MiB). Pure functions; nothing calls back.
#pragma once

#include "platform/base/result.h"
#include "platform/ui/text_layout.h"

#include <filesystem>
#include <string_view>

namespace corvane::ui {

// `base` gives the font and colour of the text; bold and italic are applied over its font.
base::Result<AttributedString> parse_rtf(std::string_view rtf, const TextAttributes& base);

// An RTF file, or an RTFD folder holding "TXT.rtf".
base::Result<AttributedString> read_rich_text_file(const std::filesystem::path& path,
                                                   const TextAttributes& base);

} // namespace corvane::ui
