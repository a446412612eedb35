/*
 * Converts selections kept in characters into byte spans for editing, and chooses what a delete
 * key removes. It relies on the UTF-8 helpers, so every span starts and ends on a character
 * boundary.
 */
#include "platform/ui/internal/text_editing.h"

#include "platform/ui/internal/utf8.h"

#include <algorithm>

namespace corvane::ui::internal {

// Example: {5, 10} in a text of 8 characters becomes {5, 3}; {12, 2} becomes {8, 0}.
TextRange clamped_selection(TextRange range, size_t count) {
    range.location = std::min(range.location, count);
    range.length = std::min(range.length, count - range.location);
    return range;
}

// Both ends go through byte_offset_of_character, which stops at the text's end, so a range past
// the end gives a span that ends at the text's size.
ByteSpan byte_span(std::string_view text, TextRange range) {
    const size_t start = byte_offset_of_character(text, range.location);
    const size_t end = byte_offset_of_character(text, range.location + range.length);
    return {start, end - start};
}

// A selection that is not empty is deleted as it stands. Example at location 3 with nothing
// selected: Backspace selects {2, 1}, and any other key selects {3, 1}.
bool select_for_delete(TextRange& selection, Key key, size_t count) {
    if (selection.length > 0)
        return true;
    if (key == Key::Backspace) {
        if (selection.location == 0)
            return false;
        selection = {selection.location - 1, 1};
    } else {
        if (selection.location >= count)
            return false;
        selection.length = 1;
    }
    return true;
}

} // namespace corvane::ui::internal
