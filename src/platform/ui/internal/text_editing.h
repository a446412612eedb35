// The editing steps the text field and the text view share: selections are in characters, edits in bytes,
// so no edit splits a character.
#pragma once

#include "platform/ui/events.h"
#include "platform/ui/text_field.h"

#include <cstddef>
#include <string_view>

namespace corvane::ui::internal {

struct ByteSpan {
    size_t start = 0;
    size_t length = 0;
};

// `range` cut to a text of `count` characters.
TextRange clamped_selection(TextRange range, size_t count);
// The bytes of `text` that a character range covers.
ByteSpan byte_span(std::string_view text, TextRange range);
// Widens an empty selection to the character that Backspace or Forward Delete removes. False when there
// is none (at the start or the end), so the key does nothing.
bool select_for_delete(TextRange& selection, Key key, size_t count);

} // namespace corvane::ui::internal
