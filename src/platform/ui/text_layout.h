// Attributed text and its layout into lines.
//
// An AttributedString is UTF-8 text covered by runs of attributes (font, colour, underline, link).
// `layout_text` breaks it into lines for a container width with a TextMetrics: word wrapping breaks
// after blanks and, for a word longer than the line, between characters; character wrapping breaks
// anywhere; clipping and tail truncation keep one line per paragraph. Blanks at the end of a line hang
// past the edge and count neither for the width nor for a break. There is no padding at line ends.
// A paragraph ends at "\n"; an empty paragraph is a line of its own; an empty text has no lines.
//
// Offsets are byte offsets into the UTF-8 text and always fall on character boundaries.
#pragma once

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_metrics.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
enum class LineBreakMode { WordWrap, CharWrap, Clip, TruncateTail };

// The height the platform uses for "unlimited" when measuring.
inline constexpr double kUnlimitedTextHeight = 1e7;

struct TextAttributes {
    Font font;
    Color color = Color::control_text();
    bool underline = false;
    // The URL of a link run.
    std::optional<std::string> link;

    static TextAttributes of(Font font) {
        TextAttributes attributes;
        attributes.font = std::move(font);
        return attributes;
    }
    bool operator==(const TextAttributes&) const = default;
};

struct TextRun {
    size_t start = 0;
    size_t length = 0;
    TextAttributes attributes;
};

class AttributedString {
public:
    AttributedString() = default;
    AttributedString(std::string text, TextAttributes attributes);

    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::vector<TextRun>& runs() const { return runs_; }
    [[nodiscard]] bool empty() const { return text_.empty(); }

    void append(std::string_view text, const TextAttributes& attributes);
    // Replaces bytes [start, start + length) (clamped to the text, widened to character boundaries)
    // with `text` in `attributes`.
    void replace(size_t start, size_t length, std::string_view text, const TextAttributes& attributes);
    // The attributes at a byte offset (those of the last run at the end; nothing for an empty string).
    [[nodiscard]] std::optional<TextAttributes> attributes_at(size_t offset) const;

private:
    void merge_runs();

    std::string text_;
    std::vector<TextRun> runs_;
};

// A piece of one line drawn in one run's attributes. `x` is from the line's start.
struct LineFragment {
    size_t run_index = 0;
    size_t start = 0;
    size_t length = 0;
    double x = 0;
    double width = 0;
};

struct TextLine {
    size_t start = 0;
    size_t length = 0; // without the paragraph's "\n" and without hanging blanks
    double width = 0;
    double height = 0;
    double top = 0;         // distance from the container's top to the line's top
    bool truncated = false; // cut to fit; an ellipsis follows the last fragment
    std::vector<LineFragment> fragments;
};

struct TextLayout {
    std::vector<TextLine> lines;
    Size used; // widest line, sum of the line heights
};

TextLayout layout_text(const AttributedString& text, double width, LineBreakMode mode,
                       const TextMetrics& metrics);
TextLayout layout_plain(std::string_view text, const Font& font, double width, LineBreakMode mode,
                        const TextMetrics& metrics);

// The ellipsis drawn after a truncated line.
inline constexpr const char* kTruncationEllipsis = "\xE2\x80\xA6";

// The x offset of a line of `line_width` in a container of `width`.
double aligned_x(TextAlignment alignment, double line_width, double width);

} // namespace corvane::ui
