/*
 * Lays out an AttributedString (UTF-8 bytes plus runs of attributes) into lines. layout_text
 * splits the text at newlines into paragraphs. wrap_paragraph has measure_paragraph measure each
 * character with its run's font, picks break points by the line-break mode, and has make_line turn
 * each line into fragments of one run each. layout_text then stacks the lines from top 0, cuts and
 * marks overflowing lines under TruncateTail, and records the widest line, ellipsis included, as
 * the used width. AttributedString::replace rebuilds the runs around an edit and merges equal
 * neighbours.
 */
#include "platform/ui/text_layout.h"

#include "platform/ui/internal/utf8.h"

#include <algorithm>

namespace corvane::ui {
namespace {

using internal::character_length;

// Stores the byte offset, byte length, run index, measured width, and whether the character is a
// space or tab.
struct Character {
    size_t start;
    size_t length;
    size_t run;
    double width;
    bool blank;
};

// Measures every character of one paragraph [start, end) with the font of its run.
std::vector<Character> measure_paragraph(const AttributedString& text, size_t start, size_t end,
                                         const TextMetrics& metrics) {
    std::vector<Character> characters;
    const std::string& bytes = text.text();
    size_t run = 0;
    const auto& runs = text.runs();
    for (size_t offset = start; offset < end;) {
        // Runs advance together with the characters, so the runs are walked once. The last run
        // also takes any bytes past its end.
        while (run + 1 < runs.size() && offset >= runs[run].start + runs[run].length)
            ++run;
        const size_t length = character_length(bytes, offset);
        const std::string_view character(bytes.data() + offset, length);
        // Only space and tab count as blanks; other whitespace is measured and wrapped like any
        // character.
        const bool blank = character == " " || character == "\t";
        characters.push_back(
            {offset, length, run, metrics.width(character, runs[run].attributes.font), blank});
        offset += length;
    }
    return characters;
}

// Builds a line from characters [first, last) of a paragraph; `visible_end` excludes hanging blanks.
TextLine make_line(const AttributedString& text, const std::vector<Character>& characters, size_t first,
                   size_t visible_end, size_t paragraph_start, const TextMetrics& metrics) {
    TextLine line;
    // An empty line starts at the paragraph's start offset.
    line.start = first < characters.size() ? characters[first].start : paragraph_start;
    double x = 0;
    double height = 0;
    for (size_t i = first; i < visible_end; ++i) {
        const Character& c = characters[i];
        height = std::max(height, metrics.line_height(text.runs()[c.run].attributes.font));
        // A new fragment starts whenever the run changes; fragment x is measured from the line's
        // start.
        if (line.fragments.empty() || line.fragments.back().run_index != c.run) {
            line.fragments.push_back({c.run, c.start, 0, x, 0});
        }
        auto& fragment = line.fragments.back();
        fragment.length += c.length;
        fragment.width += c.width;
        x += c.width;
    }
    if (visible_end > first)
        line.length = characters[visible_end - 1].start + characters[visible_end - 1].length - line.start;
    line.width = x;
    if (height == 0) {
        // An empty line takes the height of the font at its place.
        auto attributes = text.attributes_at(line.start);
        // attributes_at falls back to the last run past the end, so an empty final paragraph gets
        // the last run's font.
        height = attributes ? metrics.line_height(attributes->font) : 0;
    }
    line.height = height;
    return line;
}

void wrap_paragraph(const AttributedString& text, size_t start, size_t end, double width, LineBreakMode mode,
                    const TextMetrics& metrics, std::vector<TextLine>& lines) {
    const auto characters = measure_paragraph(text, start, end, metrics);
    // An empty paragraph, such as the one between two "\n", still yields one empty line.
    if (characters.empty()) {
        lines.push_back(make_line(text, characters, 0, 0, start, metrics));
        return;
    }
    const bool wraps = mode == LineBreakMode::WordWrap || mode == LineBreakMode::CharWrap;
    // Without wrapping the whole paragraph is one line with trailing blanks dropped; any overflow
    // is left to truncation.
    if (!wraps) {
        size_t visible = characters.size();
        while (visible > 0 && characters[visible - 1].blank)
            --visible;
        lines.push_back(make_line(text, characters, 0, visible, start, metrics));
        return;
    }
    size_t line_start = 0;
    while (line_start < characters.size()) {
        double x = 0;
        size_t i = line_start;
        size_t word_break = 0; // index after the blanks that follow the last word, 0 for none
        size_t break_at = characters.size();
        for (; i < characters.size(); ++i) {
            const Character& c = characters[i];
            if (c.blank) {
                x += c.width;
                if (mode == LineBreakMode::WordWrap)
                    word_break = i + 1;
                continue;
            }
            // Never breaks before a line's first character, so a word wider than the box is split.
            // Example with width 45, 10-point characters and "ab cd": the blank sets word_break to
            // 3, "d" reaches 50, so the line is "ab" and "cd" follows.
            if (x + c.width > width && i > line_start) {
                // CharWrap always breaks at the overflowing character, and so does WordWrap when
                // no blank has been seen since the line began.
                if (mode == LineBreakMode::WordWrap && word_break > line_start)
                    break_at = word_break;
                else
                    break_at = i;
                break;
            }
            x += c.width;
        }
        // The paragraph ended without overflowing, so the rest is the last line.
        if (i == characters.size())
            break_at = characters.size();
        // Blanks at the break hang: they end the line but are not part of its width.
        size_t next = break_at;
        // Blanks after the break are skipped, so the next line does not begin with them.
        while (next < characters.size() && characters[next].blank)
            ++next;
        size_t visible = break_at;
        while (visible > line_start && characters[visible - 1].blank)
            --visible;
        lines.push_back(make_line(text, characters, line_start, visible, start, metrics));
        line_start = next;
    }
}

} // namespace

// The constructor makes one run over the whole text, even when the text is empty.
AttributedString::AttributedString(std::string text, TextAttributes attributes) : text_(std::move(text)) {
    runs_.push_back({0, text_.size(), std::move(attributes)});
}

void AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    replace(text_.size(), 0, text, attributes);
}

void AttributedString::replace(size_t start, size_t length, std::string_view text,
                               const TextAttributes& attributes) {
    // A start past the end is moved to the end, and the length is cut to what remains.
    start = std::min(start, text_.size());
    size_t end = start + std::min(length, text_.size() - start);
    // Widen to whole characters; an insertion inside a character goes before it.
    auto continuation = [&](size_t at) {
        // Matches UTF-8 continuation bytes (10xxxxxx).
        return at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80;
    };
    const bool inserting = end == start;
    // Start moves back to the lead byte. An insertion then takes that same point, so it goes
    // before the character; a removal's end moves forward past the character's continuation bytes.
    while (start > 0 && continuation(start))
        --start;
    if (inserting)
        end = start;
    while (continuation(end))
        ++end;

    std::vector<TextRun> runs;
    for (const TextRun& run : runs_) {
        const size_t run_end = run.start + run.length;
        // Keeps the parts of runs that lie before the edit, cut at its start.
        if (run.start < start)
            runs.push_back({run.start, std::min(run_end, start) - run.start, run.attributes});
    }
    if (!text.empty())
        runs.push_back({start, text.size(), attributes});
    const size_t shift = text.size();
    for (const TextRun& run : runs_) {
        const size_t run_end = run.start + run.length;
        if (run_end > end) {
            const size_t from = std::max(run.start, end);
            // Later run parts shift by the inserted size minus the removed size: a run at bytes 10
            // to 20, after bytes 4 to 6 are replaced by 5 bytes, starts at 10 - 6 + 4 + 5 = 13.
            runs.push_back({from - end + start + shift, run_end - from, run.attributes});
        }
    }
    text_.replace(start, end - start, text);
    runs_ = std::move(runs);
    if (runs_.empty() && text_.empty())
        runs_.push_back({0, 0, attributes}); // keeps the typing attributes of an emptied text
    merge_runs();
}

void AttributedString::merge_runs() {
    std::vector<TextRun> merged;
    for (TextRun& run : runs_) {
        // Zero-length runs are dropped unless the run is the only one, so an empty text keeps its
        // single run.
        if (run.length == 0 && !(runs_.size() == 1))
            continue;
        // Runs merge only when their attributes are equal and they touch.
        if (!merged.empty() && merged.back().attributes == run.attributes &&
            merged.back().start + merged.back().length == run.start)
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

// Answers the run that holds the offset. An offset at or past the end gets the last run's
// attributes, and only an AttributedString with no runs answers nullopt.
std::optional<TextAttributes> AttributedString::attributes_at(size_t offset) const {
    if (runs_.empty())
        return std::nullopt;
    for (const TextRun& run : runs_)
        if (offset >= run.start && offset < run.start + run.length)
            return run.attributes;
    return runs_.back().attributes;
}

TextLayout layout_text(const AttributedString& text, double width, LineBreakMode mode,
                       const TextMetrics& metrics) {
    TextLayout layout;
    const std::string& bytes = text.text();
    // Empty text gives no lines at all, not one empty line.
    if (bytes.empty())
        return layout;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = bytes.size();
        // "a\n" lays out as one line and "\n" alone also as one, while "a\n\nb" gives three.
        if (last && start == bytes.size() && start > 0)
            break; // a final "\n" does not open another line
        wrap_paragraph(text, start, end, width, mode, metrics, layout.lines);
        if (last)
            break;
        start = end + 1;
    }
    double top = 0;
    for (TextLine& line : layout.lines) {
        // Lines stack downward from 0, and the total becomes the used height.
        line.top = top;
        top += line.height;
    }
    layout.used.height = top;

    if (mode == LineBreakMode::TruncateTail) {
        // Cut each line that does not fit and end it with an ellipsis (drawn by the view).
        for (TextLine& line : layout.lines) {
            // Lines that fit, and lines with no fragments, are left as they are.
            if (line.width <= width || line.fragments.empty())
                continue;
            // The ellipsis is measured in the font of the line's last fragment.
            const double ellipsis = metrics.width(
                kTruncationEllipsis, text.runs()[line.fragments.back().run_index].attributes.font);
            line.truncated = true;
            // Removes characters from the end one at a time, dropping emptied fragments, until the
            // line plus the ellipsis fits or nothing is left. Example: width 50, a 60-point line
            // of 10-point characters and a 10-point ellipsis loses two characters, leaving 40.
            while (!line.fragments.empty() && line.width + ellipsis > width) {
                auto& fragment = line.fragments.back();
                const size_t end = fragment.start + fragment.length;
                const size_t last = internal::previous_character(bytes, end);
                const double w = metrics.width(std::string_view(bytes).substr(last, end - last),
                                               text.runs()[fragment.run_index].attributes.font);
                // The cut runs from previous_character to the fragment's end, and its width is
                // measured in the fragment's font.
                fragment.length = last - fragment.start;
                fragment.width -= w;
                line.width -= w;
                if (fragment.length == 0)
                    line.fragments.pop_back();
            }
            // A fully emptied line gets length 0.
            line.length = line.fragments.empty()
                              ? 0
                              : line.fragments.back().start + line.fragments.back().length - line.start;
        }
    }
    for (const TextLine& line : layout.lines) {
        double width = line.width;
        if (line.truncated) {
            const size_t run = line.fragments.empty() ? 0 : line.fragments.back().run_index;
            // A truncated line counts its ellipsis in the used width; a line with no fragments
            // left uses the first run's font.
            width += metrics.width(kTruncationEllipsis, text.runs()[run].attributes.font);
        }
        layout.used.width = std::max(layout.used.width, width);
    }
    return layout;
}

TextLayout layout_plain(std::string_view text, const Font& font, double width, LineBreakMode mode,
                        const TextMetrics& metrics) {
    TextAttributes attributes;
    attributes.font = font;
    return layout_text(AttributedString(std::string(text), attributes), width, mode, metrics);
}

double aligned_x(TextAlignment alignment, double line_width, double width) {
    switch (alignment) {
    case TextAlignment::Center:
        return (width - line_width) / 2;
    case TextAlignment::Right:
        return width - line_width;
    default:
        return 0;
    }
}

} // namespace corvane::ui
